// The embedded PTX texts of the kernel modules, one per target, NUL-terminated.
#pragma once

extern const char kPtxSm52[];
extern const char kPtxSm70[];
extern const char kPtxSm80[];
