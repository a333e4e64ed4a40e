// Our hand-written CUDA driver declarations against the vendor's cuda.h: every entry point we bind
// must have the same parameter and result widths, every code and attribute the same value, the
// texture structures the same size and layout. A difference is a compile error naming it.
//
// Built with __CUDA_API_VERSION_INTERNAL so that cuda.h declares the exact versioned names we
// look up (cuCtxCreate_v2 and the other _v2 forms), not the newest ones its macros point at.
// KOVRA_ABI_WRONG=width or =value swaps in one wrong declaration: that build must fail.
#include <cuda.h>

#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "tester/worker/gpu/cuda_abi.h"

namespace {

// Proves at compile time that two sets of declarations agree, so the program itself has nothing
// left to test once it builds. same_abi compares one pair of types and follows pointers down to
// what they point at, using complete to recognise handle types that have no definition. same_fn
// applies it to the result and to each parameter of two function pointer types, and the KOVRA_SAME
// macros turn the answers into static_asserts. Ours goes first and the driver's second throughout,
// because same_abi treats an undefined type on our side differently from one on the driver's side.
template <class T, class = void>
struct complete : std::false_type {};
// Chosen only when sizeof(T) is well formed; for a type that is merely declared the substitution
// fails quietly and the false primary template stays.
template <class T>
struct complete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

// Whether a value of type A (ours) is passed and read the way the driver's B is.
template <class A, class B>
constexpr bool same_abi() {
  using a = std::remove_cv_t<A>;
  using b = std::remove_cv_t<B>;
  // Constness is stripped from the pointer and from its target, so const char* matches char*; only
  // what is stored behind the pointer counts.
  if constexpr (std::is_pointer_v<a> && std::is_pointer_v<b>) {
    using pa = std::remove_cv_t<std::remove_pointer_t<a>>;
    using pb = std::remove_cv_t<std::remove_pointer_t<b>>;
    // void has no size to compare, so it matches nothing but void: void* against int* is a
    // difference, although both pointers have the same width.
    if constexpr (std::is_void_v<pa> || std::is_void_v<pb>)
      return std::is_void_v<pa> && std::is_void_v<pb>;
    else if constexpr (!complete<pa>::value)  // our opaque handle: never looked into
      return std::is_class_v<pb> || !complete<pb>::value;
    else if constexpr (!complete<pb>::value)
      return false;
    else
      return same_abi<pa, pb>();
  } else if constexpr (std::is_pointer_v<a> || std::is_pointer_v<b>) {
    // A pointer against an integer is refused even at equal width, so a device address declared as
    // void* would not pass for the driver's integer CUdeviceptr.
    return false;
  } else if constexpr (std::is_enum_v<a> || std::is_enum_v<b>) {
    // Signedness is left out here because the compiler may pick an unsigned underlying type for a
    // C enum while our side uses a plain integer.
    return sizeof(a) == sizeof(b);  // the driver's C enums: an int-sized value
  } else if constexpr (std::is_integral_v<a> && std::is_integral_v<b>) {
    // Width and sign decide, not the type's name: unsigned long matches unsigned long long where
    // both have 8 bytes, while int against unsigned int fails.
    return sizeof(a) == sizeof(b) && std::is_signed_v<a> == std::is_signed_v<b>;
  } else if constexpr (std::is_class_v<a> && std::is_class_v<b>) {
    // Equal size alone would let two swapped members through, which is why the offsets need their
    // own checks.
    return sizeof(a) == sizeof(b);  // laid out member by member below
  } else {
    // Whatever remains, such as float or a void result, must be the identical type; a mixed pair
    // such as a structure against an integer ends up here and fails.
    return std::is_same_v<a, b>;
  }
}

// Stays false for anything that is not a pair of plain function pointers, so an alias of another
// kind fails the assertion.
template <class F, class G>
struct same_fn : std::false_type {};
template <class R1, class... A1, class R2, class... A2>
struct same_fn<R1 (*)(A1...), R2 (*)(A2...)> {
  // The counts are compared first under if constexpr because expanding two packs of different
  // length together is ill-formed; the fold must be discarded, not just skipped. With no
  // parameters on either side, as for cuCtxSynchronize, the empty fold is true.
  static constexpr bool args() {
    if constexpr (sizeof...(A1) != sizeof...(A2))
      return false;
    else
      return (same_abi<A1, A2>() && ...);
  }
  static constexpr bool value = same_abi<R1, R2>() && args();
};

// decltype only reads the declaration and never calls or references the function, so this needs no
// driver library at link time.
#define KOVRA_SAME_FN(ours, name) static_assert(same_fn<ours, decltype(&name)>::value, "differs from cuda.h: " #name)

#if defined(KOVRA_ABI_WRONG_WIDTH)
using TotalMemFn = cu::Result (*)(unsigned int* bytes, cu::Device dev);  // the 32-bit form of CUDA 2
#else
using TotalMemFn = cu::FnDeviceTotalMem;
#endif
#if defined(KOVRA_ABI_WRONG_VALUE)
// One off on purpose, so the CUDA_ERROR_NO_DEVICE comparison below has to stop the build.
constexpr cu::Result kNoDevice = cu::kErrNoDevice + 1;
#else
constexpr cu::Result kNoDevice = cu::kErrNoDevice;
#endif

KOVRA_SAME_FN(cu::FnInit, cuInit);
KOVRA_SAME_FN(cu::FnDriverVersion, cuDriverGetVersion);
KOVRA_SAME_FN(cu::FnDeviceCount, cuDeviceGetCount);
KOVRA_SAME_FN(cu::FnDeviceGet, cuDeviceGet);
KOVRA_SAME_FN(cu::FnDeviceName, cuDeviceGetName);
KOVRA_SAME_FN(cu::FnDeviceAttribute, cuDeviceGetAttribute);
// Goes through the local alias so the width switch can reach it: unsigned int* against size_t*
// recurses to 4 against 8 bytes on a 64-bit build and fails.
KOVRA_SAME_FN(TotalMemFn, cuDeviceTotalMem_v2);
KOVRA_SAME_FN(cu::FnCtxCreate, cuCtxCreate_v2);
KOVRA_SAME_FN(cu::FnSynchronize, cuCtxSynchronize);
KOVRA_SAME_FN(cu::FnModuleLoad, cuModuleLoadDataEx);
KOVRA_SAME_FN(cu::FnGetFunction, cuModuleGetFunction);
KOVRA_SAME_FN(cu::FnLaunch, cuLaunchKernel);
KOVRA_SAME_FN(cu::FnMemAlloc, cuMemAlloc_v2);
KOVRA_SAME_FN(cu::FnMemFree, cuMemFree_v2);
KOVRA_SAME_FN(cu::FnCopyToDevice, cuMemcpyHtoD_v2);
KOVRA_SAME_FN(cu::FnCopyToHost, cuMemcpyDtoH_v2);
KOVRA_SAME_FN(cu::FnFillWords, cuMemsetD32_v2);
KOVRA_SAME_FN(cu::FnMemInfo, cuMemGetInfo_v2);
KOVRA_SAME_FN(cu::FnHostAlloc, cuMemHostAlloc);
KOVRA_SAME_FN(cu::FnHostFree, cuMemFreeHost);
KOVRA_SAME_FN(cu::FnErrorText, cuGetErrorString);
KOVRA_SAME_FN(cu::FnOccupancy, cuOccupancyMaxActiveBlocksPerMultiprocessor);
KOVRA_SAME_FN(cu::FnTextureCreate, cuTexObjectCreate);

// Checked by themselves as well, since some are stored or passed in arrays: a JitOption of another
// width would shift every option after the first.
static_assert(same_abi<cu::Result, CUresult>() && same_abi<cu::Device, CUdevice>() &&
              same_abi<cu::DevPtr, CUdeviceptr>() && same_abi<cu::TexObject, CUtexObject>() &&
              same_abi<cu::JitOption, CUjit_option>(), "differs from cuda.h: a handle or value type");

// Both sides must be constant expressions; an integer of ours compares with the driver's unscoped
// enum by its value.
#define KOVRA_SAME_VALUE(ours, theirs) static_assert((ours) == (theirs), "differs from cuda.h: " #theirs)
KOVRA_SAME_VALUE(cu::kSuccess, CUDA_SUCCESS);
KOVRA_SAME_VALUE(cu::kErrInvalidValue, CUDA_ERROR_INVALID_VALUE);
KOVRA_SAME_VALUE(cu::kErrOutOfMemory, CUDA_ERROR_OUT_OF_MEMORY);
KOVRA_SAME_VALUE(cu::kErrNotInitialized, CUDA_ERROR_NOT_INITIALIZED);
KOVRA_SAME_VALUE(kNoDevice, CUDA_ERROR_NO_DEVICE);
KOVRA_SAME_VALUE(cu::kErrInvalidDevice, CUDA_ERROR_INVALID_DEVICE);
KOVRA_SAME_VALUE(cu::kErrInvalidContext, CUDA_ERROR_INVALID_CONTEXT);
KOVRA_SAME_VALUE(cu::kErrNoBinaryForGpu, CUDA_ERROR_NO_BINARY_FOR_GPU);
KOVRA_SAME_VALUE(cu::kErrInvalidPtx, CUDA_ERROR_INVALID_PTX);
KOVRA_SAME_VALUE(cu::kErrInvalidHandle, CUDA_ERROR_INVALID_HANDLE);
KOVRA_SAME_VALUE(cu::kErrNotFound, CUDA_ERROR_NOT_FOUND);
KOVRA_SAME_VALUE(cu::kErrIllegalAddress, CUDA_ERROR_ILLEGAL_ADDRESS);
KOVRA_SAME_VALUE(cu::kErrMisalignedAddress, CUDA_ERROR_MISALIGNED_ADDRESS);
KOVRA_SAME_VALUE(cu::kErrLaunchFailed, CUDA_ERROR_LAUNCH_FAILED);
KOVRA_SAME_VALUE(cu::kErrNotSupported, CUDA_ERROR_NOT_SUPPORTED);
KOVRA_SAME_VALUE(cu::kErrSystemDriverMismatch, CUDA_ERROR_SYSTEM_DRIVER_MISMATCH);
// A wrong attribute number could still be a valid query that succeeds with an unrelated figure, so
// nothing at run time would reveal it.
KOVRA_SAME_VALUE(cu::kAttrClockRate, CU_DEVICE_ATTRIBUTE_CLOCK_RATE);
KOVRA_SAME_VALUE(cu::kAttrMultiprocessorCount, CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT);
KOVRA_SAME_VALUE(cu::kAttrPciBusId, CU_DEVICE_ATTRIBUTE_PCI_BUS_ID);
KOVRA_SAME_VALUE(cu::kAttrPciDeviceId, CU_DEVICE_ATTRIBUTE_PCI_DEVICE_ID);
KOVRA_SAME_VALUE(cu::kAttrPciDomainId, CU_DEVICE_ATTRIBUTE_PCI_DOMAIN_ID);
KOVRA_SAME_VALUE(cu::kAttrMemoryClockRate, CU_DEVICE_ATTRIBUTE_MEMORY_CLOCK_RATE);
KOVRA_SAME_VALUE(cu::kAttrGlobalMemoryBusWidth, CU_DEVICE_ATTRIBUTE_GLOBAL_MEMORY_BUS_WIDTH);
KOVRA_SAME_VALUE(cu::kAttrL2CacheSize, CU_DEVICE_ATTRIBUTE_L2_CACHE_SIZE);
KOVRA_SAME_VALUE(cu::kAttrComputeCapabilityMajor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR);
KOVRA_SAME_VALUE(cu::kAttrComputeCapabilityMinor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR);
KOVRA_SAME_VALUE(cu::kCtxMapHost, CU_CTX_MAP_HOST);
KOVRA_SAME_VALUE(cu::kJitErrorLogBuffer, CU_JIT_ERROR_LOG_BUFFER);
KOVRA_SAME_VALUE(cu::kJitErrorLogBufferSize, CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES);
KOVRA_SAME_VALUE(cu::kResourceTypePitch2D, CU_RESOURCE_TYPE_PITCH2D);
KOVRA_SAME_VALUE(cu::kFormatFloat, CU_AD_FORMAT_FLOAT);
KOVRA_SAME_VALUE(cu::kAddressWrap, CU_TR_ADDRESS_MODE_WRAP);
KOVRA_SAME_VALUE(cu::kFilterLinear, CU_TR_FILTER_MODE_LINEAR);
KOVRA_SAME_VALUE(cu::kTexNormalizedCoords, CU_TRSF_NORMALIZED_COORDINATES);

// The texture structures: size, and every member we fill at the driver's offset with its width.
#define KOVRA_SAME_MEMBER(ours, our_member, theirs, their_member)                              \
  static_assert(offsetof(ours, our_member) == offsetof(theirs, their_member) &&                \
                    sizeof(ours::our_member) == sizeof(theirs::their_member),                  \
                "differs from cuda.h: " #theirs "." #their_member)
// The driver reads the whole structure through a pointer, so one that is too short would have it
// read past our object.
static_assert(sizeof(cu::ResourceDesc) == sizeof(CUDA_RESOURCE_DESC), "differs from cuda.h: CUDA_RESOURCE_DESC size");
KOVRA_SAME_MEMBER(cu::ResourceDesc, res_type, CUDA_RESOURCE_DESC, resType);
// Compares the size of the whole union, including the part beyond the members we fill; flags comes
// after it and would move if it shrank.
KOVRA_SAME_MEMBER(cu::ResourceDesc, res, CUDA_RESOURCE_DESC, res);
// Nested paths work because offsetof and sizeof both accept them; the offset counts from the start
// of the outer structure.
KOVRA_SAME_MEMBER(cu::ResourceDesc, res.pitch2d.dev_ptr, CUDA_RESOURCE_DESC, res.pitch2D.devPtr);
KOVRA_SAME_MEMBER(cu::ResourceDesc, res.pitch2d.format, CUDA_RESOURCE_DESC, res.pitch2D.format);
KOVRA_SAME_MEMBER(cu::ResourceDesc, res.pitch2d.num_channels, CUDA_RESOURCE_DESC, res.pitch2D.numChannels);
KOVRA_SAME_MEMBER(cu::ResourceDesc, res.pitch2d.width, CUDA_RESOURCE_DESC, res.pitch2D.width);
KOVRA_SAME_MEMBER(cu::ResourceDesc, res.pitch2d.height, CUDA_RESOURCE_DESC, res.pitch2D.height);
KOVRA_SAME_MEMBER(cu::ResourceDesc, res.pitch2d.pitch_in_bytes, CUDA_RESOURCE_DESC, res.pitch2D.pitchInBytes);
KOVRA_SAME_MEMBER(cu::ResourceDesc, res.linear.size_in_bytes, CUDA_RESOURCE_DESC, res.linear.sizeInBytes);
KOVRA_SAME_MEMBER(cu::ResourceDesc, flags, CUDA_RESOURCE_DESC, flags);
static_assert(sizeof(cu::TextureDesc) == sizeof(CUDA_TEXTURE_DESC), "differs from cuda.h: CUDA_TEXTURE_DESC size");
// For an array member sizeof covers all its elements, so a wrong element count fails just like a
// wrong element width.
KOVRA_SAME_MEMBER(cu::TextureDesc, address_mode, CUDA_TEXTURE_DESC, addressMode);
KOVRA_SAME_MEMBER(cu::TextureDesc, filter_mode, CUDA_TEXTURE_DESC, filterMode);
KOVRA_SAME_MEMBER(cu::TextureDesc, flags, CUDA_TEXTURE_DESC, flags);
KOVRA_SAME_MEMBER(cu::TextureDesc, max_anisotropy, CUDA_TEXTURE_DESC, maxAnisotropy);
KOVRA_SAME_MEMBER(cu::TextureDesc, mipmap_filter_mode, CUDA_TEXTURE_DESC, mipmapFilterMode);
KOVRA_SAME_MEMBER(cu::TextureDesc, mipmap_level_bias, CUDA_TEXTURE_DESC, mipmapLevelBias);
KOVRA_SAME_MEMBER(cu::TextureDesc, min_mipmap_level_clamp, CUDA_TEXTURE_DESC, minMipmapLevelClamp);
KOVRA_SAME_MEMBER(cu::TextureDesc, max_mipmap_level_clamp, CUDA_TEXTURE_DESC, maxMipmapLevelClamp);
KOVRA_SAME_MEMBER(cu::TextureDesc, border_color, CUDA_TEXTURE_DESC, borderColor);
KOVRA_SAME_MEMBER(cu::TextureDesc, reserved, CUDA_TEXTURE_DESC, reserved);

}  // namespace

// Reached only when everything above compiled: say what was compared.
int main() {
  // The version is that of the header compiled against, not of an installed driver: 12040 gives
  // 12040 / 1000 = 12 and 40 / 10 = 4, printed as 12.4. The 23 is typed by hand and must follow
  // the number of KOVRA_SAME_FN lines.
  std::printf("driver declarations match cuda.h of CUDA %d.%d: 23 entry points, codes, attributes, texture structures\n",
              CUDA_VERSION / 1000, CUDA_VERSION % 1000 / 10);
  return 0;
}
