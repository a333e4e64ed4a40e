// Our own declarations of the CUDA driver API types, structures and entry points we bind at run time.
// Layouts follow the driver's 64-bit Linux ABI; the static_asserts below pin every size and offset,
// because a mismatch would silently corrupt what the driver reads.
#pragma once
#include <cstddef>
#include <cstdint>

namespace cu {

using Result = int32_t;          // CUresult, an enum of int size
using Device = int32_t;          // CUdevice
using DevPtr = uint64_t;         // CUdeviceptr (the 64-bit "_v2" form)
using TexObject = uint64_t;      // CUtexObject
using Context = struct CtxOpaque*;
using Module = struct ModOpaque*;
using Function = struct FuncOpaque*;
using Stream = struct StreamOpaque*;
using JitOption = int32_t;       // CUjit_option, an enum of int size

// Result codes the program and the simulated driver name.
constexpr Result kSuccess = 0;
// These values belong to the driver's interface and are compared with what it returns, so they
// must not be renumbered.
constexpr Result kErrInvalidValue = 1;
// This code and the not-initialized, no-device and driver-mismatch codes also have fallback texts
// in start_failure, for a driver that cannot describe them itself.
constexpr Result kErrOutOfMemory = 2;
constexpr Result kErrNotInitialized = 3;
constexpr Result kErrNoDevice = 100;
constexpr Result kErrInvalidDevice = 101;
constexpr Result kErrInvalidContext = 201;
constexpr Result kErrNoBinaryForGpu = 209;
constexpr Result kErrInvalidPtx = 218;
constexpr Result kErrInvalidHandle = 400;
constexpr Result kErrNotFound = 500;
// Faults inside a kernel usually surface at a later call such as synchronize, because a launch
// returns before the kernel has run.
constexpr Result kErrIllegalAddress = 700;
constexpr Result kErrMisalignedAddress = 716;
constexpr Result kErrLaunchFailed = 719;
constexpr Result kErrNotSupported = 801;
constexpr Result kErrSystemDriverMismatch = 803;

// Device attribute codes.
constexpr int kAttrClockRate = 13;
// Attribute codes select what device_attribute writes into its int; the unit depends on the
// attribute, so callers convert it themselves.
constexpr int kAttrMultiprocessorCount = 16;
constexpr int kAttrPciBusId = 33;
constexpr int kAttrPciDeviceId = 34;
// Both clock attributes are in kHz; gpu_info divides by 1000 to print MHz.
constexpr int kAttrMemoryClockRate = 36;
constexpr int kAttrGlobalMemoryBusWidth = 37;
// In bytes; gpu_info divides by 1024 for its l2_kb field.
constexpr int kAttrL2CacheSize = 38;
// Major and minor are separate queries; 8 and 6 together make compute capability 8.6.
constexpr int kAttrComputeCapabilityMajor = 75;
constexpr int kAttrComputeCapabilityMinor = 76;
// Needed with the bus and device ids to tell cards apart on machines with more than one PCI
// domain.
constexpr int kAttrPciDomainId = 50;

// A bit for the flags argument of ctx_create, not an enumerated mode, so it can be combined with
// other context flags.
constexpr unsigned kCtxMapHost = 8;
// JIT options go to module_load as two parallel arrays, so the value for options[i] must sit at
// option_values[i].
constexpr JitOption kJitErrorLogBuffer = 5;
// The size travels in the void* slot itself, as an integer cast to a pointer, whereas the log
// buffer's slot holds a real address.
constexpr JitOption kJitErrorLogBufferSize = 6;

// Goes into ResourceDesc::res_type and tells the driver to read the pitch2d member of the union;
// the two must agree.
constexpr int32_t kResourceTypePitch2D = 3;
constexpr int32_t kFormatFloat = 0x20;
// Wrapping takes effect only with normalized coordinates, so it belongs together with
// kTexNormalizedCoords.
constexpr int32_t kAddressWrap = 0;
constexpr int32_t kFilterLinear = 1;
// A bit for TextureDesc::flags: coordinates then run from 0 to 1 across the texture instead of
// counting elements.
constexpr uint32_t kTexNormalizedCoords = 2;

// CUDA_RESOURCE_DESC.
struct ResourceDesc {
  // Four bytes of padding follow, because the union holds pointers and 64-bit values and so starts
  // on an 8-byte boundary.
  int32_t res_type;
  // Only the member selected by res_type is meaningful. Zero the whole descriptor before filling
  // it, so that unused bytes do not carry stray values to the driver.
  union {
    struct {
      void* array;
    } array;
    struct {
      void* mipmapped_array;
    } mipmap;
    struct {
      DevPtr dev_ptr;
      int32_t format;
      uint32_t num_channels;
      size_t size_in_bytes;
    } linear;
    struct {
      DevPtr dev_ptr;
      int32_t format;
      uint32_t num_channels;
      size_t width;
      size_t height;
      // The distance between row starts in bytes, while width and height count elements. A row of
      // 1024 one-channel floats needs a pitch of at least 4096.
      size_t pitch_in_bytes;
    } pitch2d;
    struct {
      // 32 words make the union 128 bytes, larger than any other member; this is what places flags
      // at 8 + 128 = 136.
      int32_t reserved[32];
    } reserved;
  } res;
  uint32_t flags;
};

// CUDA_TEXTURE_DESC.
struct TextureDesc {
  // One mode per dimension; a 2-D texture uses the first two.
  int32_t address_mode[3];
  int32_t filter_mode;
  uint32_t flags;
  uint32_t max_anisotropy;
  int32_t mipmap_filter_mode;
  float mipmap_level_bias;
  float min_mipmap_level_clamp;
  float max_mipmap_level_clamp;
  float border_color[4];
  // Pads the structure to the size the driver expects: 56 bytes before it plus 48 here give 104.
  int32_t reserved[12];
};

struct ResourceViewDesc;  // only ever passed as null

// Pointers and size_t fields are part of the layouts, so a 32-bit build would shift them; it stops
// here instead.
static_assert(sizeof(void*) == 8, "the driver binding assumes a 64-bit process");
static_assert(sizeof(Result) == 4 && sizeof(Device) == 4 && sizeof(JitOption) == 4);
static_assert(sizeof(DevPtr) == 8 && sizeof(TexObject) == 8);
// The last field ends at 136 + 4 = 140, and the 8-byte alignment rounds the size up to 144.
static_assert(sizeof(ResourceDesc) == 144);
static_assert(offsetof(ResourceDesc, res_type) == 0);
static_assert(offsetof(ResourceDesc, res) == 8);
static_assert(offsetof(ResourceDesc, res.pitch2d.dev_ptr) == 8);
static_assert(offsetof(ResourceDesc, res.pitch2d.format) == 16);
static_assert(offsetof(ResourceDesc, res.pitch2d.num_channels) == 20);
static_assert(offsetof(ResourceDesc, res.pitch2d.width) == 24);
static_assert(offsetof(ResourceDesc, res.pitch2d.height) == 32);
static_assert(offsetof(ResourceDesc, res.pitch2d.pitch_in_bytes) == 40);
// The linear form has no height or pitch, so its byte size takes the offset that width has in
// pitch2d: 8 + 8 + 4 + 4 = 24.
static_assert(offsetof(ResourceDesc, res.linear.size_in_bytes) == 24);
static_assert(offsetof(ResourceDesc, flags) == 136);
// Every member is 4 bytes wide, so there is no padding and each offset is the sum of the sizes
// before it.
static_assert(sizeof(TextureDesc) == 104);
static_assert(offsetof(TextureDesc, address_mode) == 0);
static_assert(offsetof(TextureDesc, filter_mode) == 12);
static_assert(offsetof(TextureDesc, flags) == 16);
static_assert(offsetof(TextureDesc, max_anisotropy) == 20);
static_assert(offsetof(TextureDesc, mipmap_filter_mode) == 24);
static_assert(offsetof(TextureDesc, mipmap_level_bias) == 28);
static_assert(offsetof(TextureDesc, min_mipmap_level_clamp) == 32);
static_assert(offsetof(TextureDesc, max_mipmap_level_clamp) == 36);
static_assert(offsetof(TextureDesc, border_color) == 40);
static_assert(offsetof(TextureDesc, reserved) == 56);

// Entry point signatures, one per bound operation.
using FnInit = Result (*)(unsigned flags);
using FnDriverVersion = Result (*)(int* version);
using FnDeviceCount = Result (*)(int* count);
using FnDeviceGet = Result (*)(Device* dev, int ordinal);
using FnDeviceName = Result (*)(char* name, int len, Device dev);
using FnDeviceAttribute = Result (*)(int* value, int attrib, Device dev);
using FnDeviceTotalMem = Result (*)(size_t* bytes, Device dev);
using FnCtxCreate = Result (*)(Context* ctx, unsigned flags, Device dev);
using FnSynchronize = Result (*)();
using FnModuleLoad = Result (*)(Module* mod, const void* image, unsigned num_options, JitOption* options,
                                void** option_values);
using FnGetFunction = Result (*)(Function* fn, Module mod, const char* name);
using FnLaunch = Result (*)(Function fn, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by,
                            unsigned bz, unsigned shared_bytes, Stream stream, void** params, void** extra);
using FnMemAlloc = Result (*)(DevPtr* ptr, size_t bytes);
using FnMemFree = Result (*)(DevPtr ptr);
using FnCopyToDevice = Result (*)(DevPtr dst, const void* src, size_t bytes);
using FnCopyToHost = Result (*)(void* dst, DevPtr src, size_t bytes);
using FnFillWords = Result (*)(DevPtr dst, uint32_t value, size_t count);
using FnMemInfo = Result (*)(size_t* free_bytes, size_t* total_bytes);
using FnHostAlloc = Result (*)(void** ptr, size_t bytes, unsigned flags);
using FnHostFree = Result (*)(void* ptr);
using FnErrorText = Result (*)(Result code, const char** text);
using FnOccupancy = Result (*)(int* blocks, Function fn, int block_size, size_t dynamic_shared);
using FnTextureCreate = Result (*)(TexObject* tex, const ResourceDesc* res, const TextureDesc* desc,
                                   const ResourceViewDesc* view);

}  // namespace cu
