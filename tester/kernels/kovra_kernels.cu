// One module per target: every kernel source is compiled into the same PTX text.
#include "kg_util.cu"
#include "kg_alu.cu"
#include "kg_smem.cu"
#include "kg_tex.cu"
#include "kg_mem.cu"
#include "kg_perf.cu"
#include "kg_sgemm.cu"
#include "kg_tensor.cu"
