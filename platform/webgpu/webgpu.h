// Our own declarations of the part of the WebGPU C API that the platform layer calls, written for
// the Dawn build we load at run time (x86-64 layouts checked below). Nothing here links against
// Dawn: the functions are reached through the table of platform/webgpu/loader.h.
// Every descriptor starts with `nextInChain` unless noted; enum values are this build's.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Handles -----------------------------------------------------------------------------------
#define CORVANE_WGPU_HANDLE(Name) typedef struct Name##Impl* Name;
// Each line declares a pointer to a struct that is not defined here. The handles are therefore
// opaque, and since each has its own struct type, passing a texture where a buffer is expected
// does not compile.
CORVANE_WGPU_HANDLE(WGPUInstance)
CORVANE_WGPU_HANDLE(WGPUAdapter)
CORVANE_WGPU_HANDLE(WGPUDevice)
CORVANE_WGPU_HANDLE(WGPUQueue)
CORVANE_WGPU_HANDLE(WGPUSurface)
CORVANE_WGPU_HANDLE(WGPUBuffer)
CORVANE_WGPU_HANDLE(WGPUTexture)
CORVANE_WGPU_HANDLE(WGPUTextureView)
CORVANE_WGPU_HANDLE(WGPUSampler)
CORVANE_WGPU_HANDLE(WGPUShaderModule)
CORVANE_WGPU_HANDLE(WGPUBindGroupLayout)
CORVANE_WGPU_HANDLE(WGPUBindGroup)
CORVANE_WGPU_HANDLE(WGPUPipelineLayout)
CORVANE_WGPU_HANDLE(WGPURenderPipeline)
CORVANE_WGPU_HANDLE(WGPUCommandEncoder)
CORVANE_WGPU_HANDLE(WGPUCommandBuffer)
CORVANE_WGPU_HANDLE(WGPURenderPassEncoder)
CORVANE_WGPU_HANDLE(WGPUQuerySet)
#undef CORVANE_WGPU_HANDLE

typedef uint32_t WGPUBool;
// Usage and mask fields are 64 bits wide, unlike the 32-bit enum fields. A narrower type here
// would move the members that follow them in the descriptors.
typedef uint64_t WGPUFlags;

// ---- Enumerations (values of this build) -------------------------------------------------------
enum : uint32_t {
  // Success is 1 and failure 2, so both are true as a condition: compare a result with the
  // constant instead of testing it for zero.
  WGPUStatus_Success = 1,
  WGPUStatus_Error = 2,
};
// The modes say where a callback may run: in a wait on its future, also while events are
// processed, or at any moment, possibly on another thread. None of them is 0, so a zeroed
// WGPUCallbackInfo still needs its mode set.
enum : uint32_t {
  WGPUCallbackMode_WaitAnyOnly = 1,
  WGPUCallbackMode_AllowProcessEvents = 2,
  WGPUCallbackMode_AllowSpontaneous = 3,
};
enum : uint32_t {
  WGPUWaitStatus_Success = 1,
  WGPUWaitStatus_TimedOut = 2,
  WGPUWaitStatus_Error = 3,
};
enum : uint32_t {
  WGPURequestStatus_Success = 1,
  WGPURequestStatus_CallbackCancelled = 2,
  WGPURequestStatus_Unavailable = 3,
  WGPURequestStatus_Error = 4,
};
enum : uint32_t {
  WGPUBackendType_Undefined = 0,
  WGPUBackendType_Null = 1,
  WGPUBackendType_WebGPU = 2,
  WGPUBackendType_D3D11 = 3,
  WGPUBackendType_D3D12 = 4,
  WGPUBackendType_Metal = 5,
  WGPUBackendType_Vulkan = 6,
  WGPUBackendType_OpenGL = 7,
  WGPUBackendType_OpenGLES = 8,
};
enum : uint32_t {
  WGPUAdapterType_DiscreteGPU = 1,
  WGPUAdapterType_IntegratedGPU = 2,
  WGPUAdapterType_CPU = 3,
  WGPUAdapterType_Unknown = 4,
};
enum : uint32_t {
  WGPUFeatureLevel_Compatibility = 1,
  WGPUFeatureLevel_Core = 2,
};
enum : uint32_t {
  WGPUPowerPreference_Undefined = 0,
  WGPUPowerPreference_LowPower = 1,
  WGPUPowerPreference_HighPerformance = 2,
};
// Fifo queues images for the vertical blank, Mailbox replaces the waiting image by a newer one,
// and Immediate may tear. Pick from the modes that the surface's capabilities list, since not
// every surface offers each of them.
enum : uint32_t {
  WGPUPresentMode_Undefined = 0,
  WGPUPresentMode_Fifo = 1,
  WGPUPresentMode_FifoRelaxed = 2,
  WGPUPresentMode_Immediate = 3,
  WGPUPresentMode_Mailbox = 4,
};
// The values jump from 1 to 4. A surface may report a number that has no name here, so do not use
// one as an index.
enum : uint32_t {
  WGPUCompositeAlphaMode_Auto = 0,
  WGPUCompositeAlphaMode_Opaque = 1,
  WGPUCompositeAlphaMode_Inherit = 4,
};
// The values rise with severity, so a threshold can be a plain comparison: `type >=
// WGPULoggingType_Warning` takes 3 and 4.
enum : uint32_t {
  WGPULoggingType_Verbose = 1,
  WGPULoggingType_Info = 2,
  WGPULoggingType_Warning = 3,
  WGPULoggingType_Error = 4,
};
// An error scope that caught nothing reports NoError, which is 1 and not 0.
enum : uint32_t {
  WGPUErrorType_NoError = 1,
  WGPUErrorType_Validation = 2,
  WGPUErrorType_OutOfMemory = 3,
  WGPUErrorType_Internal = 4,
  WGPUErrorType_Unknown = 5,
};
// These are numbered one below the error types of the same name: Validation is 1 as a filter and 2
// as a type. Both are plain uint32_t once stored, so the compiler does not notice a mix-up.
enum : uint32_t {
  WGPUErrorFilter_Validation = 1,
  WGPUErrorFilter_OutOfMemory = 2,
  WGPUErrorFilter_Internal = 3,
};
// Destroying a device also counts as losing it. A lost-device callback has to tell Destroyed from
// the other reasons, or an ordinary shutdown looks like a failure.
enum : uint32_t {
  WGPUDeviceLostReason_Unknown = 1,
  WGPUDeviceLostReason_Destroyed = 2,
  WGPUDeviceLostReason_CallbackCancelled = 3,
  WGPUDeviceLostReason_FailedCreation = 4,
};
// With just the success value named, treat any other status as a failed mapping and leave the
// buffer's memory alone.
enum : uint32_t {
  WGPUMapAsyncStatus_Success = 1,
};
enum : uint32_t {
  WGPUPopErrorScopeStatus_Success = 1,
};
// Full validation is 0, so a zeroed WGPUDawnInstanceDescriptor asks for the slowest level, not for
// none.
enum : uint32_t {  // Dawn's backend validation levels
  WGPUDawnBackendValidationLevel_Full = 0,
  WGPUDawnBackendValidationLevel_Partial = 1,
  WGPUDawnBackendValidationLevel_Disabled = 2,
};
// The tag by which the library tells what struct a chain node begins. The node is read as that
// struct on the strength of the tag alone, so a wrong one makes it read other fields, or memory
// past the node's end.
enum : uint32_t {
  WGPUSType_ShaderSourceWGSL = 2,
  WGPUSType_SurfaceSourceXlibWindow = 6,
  // The standard number; the pinned Dawn build offers no component swizzle, so never receives it.
  WGPUSType_TextureComponentSwizzleDescriptor = 12,
  WGPUSType_CompatibilityModeLimits = 131072,
  WGPUSType_DawnInstanceDescriptor = 327686,
  WGPUSType_DawnCacheDeviceDescriptor = 327687,
  WGPUSType_DawnTogglesDescriptor = 327690,
};
// A feature must be offered by the adapter before it is listed in `requiredFeatures`; asking for
// one that is missing makes the device request fail.
enum : uint32_t {
  WGPUFeatureName_CoreFeaturesAndLimits = 1,
  WGPUFeatureName_TextureCompressionBC = 4,
  WGPUFeatureName_TextureCompressionASTC = 7,
  WGPUFeatureName_DualSourceBlending = 17,
  // The standard number; the pinned Dawn build knows no feature above 18 and never offers it.
  WGPUFeatureName_TextureComponentSwizzle = 22,
  WGPUFeatureName_ImplicitDeviceSynchronization = 327684,
};
// A selection with gaps. The sRGB formats here are their linear partner plus one (18 and 19, 23
// and 24), but use the names: other neighbours are not related that way.
enum : uint32_t {
  WGPUTextureFormat_Undefined = 0,
  WGPUTextureFormat_R8Unorm = 1,
  WGPUTextureFormat_R16Sint = 6,
  WGPUTextureFormat_RG8Unorm = 8,
  WGPUTextureFormat_R32Float = 12,
  WGPUTextureFormat_RGBA8Unorm = 18,
  WGPUTextureFormat_RGBA8UnormSrgb = 19,
  WGPUTextureFormat_BGRA8Unorm = 23,
  WGPUTextureFormat_BGRA8UnormSrgb = 24,
  WGPUTextureFormat_RGB10A2Unorm = 26,
  WGPUTextureFormat_Depth32Float = 42,
  WGPUTextureFormat_BC1RGBAUnorm = 44,
};
// Three separate enumerations share this block. The texture's and the view's 2D are both 2, but
// they belong to different fields.
enum : uint32_t {
  WGPUTextureDimension_2D = 2,
  WGPUTextureViewDimension_Undefined = 0,
  WGPUTextureViewDimension_2D = 2,
  WGPUTextureAspect_All = 1,
};
// The comparison values less one form a bit set of accepted outcomes: 1 for less, 2 for equal, 4
// for greater. LessEqual is 1 + (1 | 2) = 4 and NotEqual is 1 + (1 | 4) = 6. Undefined in a
// sampler makes it an ordinary sampler rather than a comparison one.
enum : uint32_t {
  WGPUAddressMode_ClampToEdge = 1,
  WGPUAddressMode_Repeat = 2,
  WGPUFilterMode_Nearest = 1,
  WGPUFilterMode_Linear = 2,
  WGPUMipmapFilterMode_Nearest = 1,
  WGPUMipmapFilterMode_Linear = 2,
  WGPUCompareFunction_Undefined = 0,
  WGPUCompareFunction_Never = 1,
  WGPUCompareFunction_Less = 2,
  WGPUCompareFunction_Equal = 3,
  WGPUCompareFunction_LessEqual = 4,
  WGPUCompareFunction_Greater = 5,
  WGPUCompareFunction_NotEqual = 6,
  WGPUCompareFunction_GreaterEqual = 7,
  WGPUCompareFunction_Always = 8,
};
// Neither operation has a 0, so an attachment that is left zeroed has not chosen one. Discard lets
// the contents be dropped after the pass; use Store for anything that is read later.
enum : uint32_t {
  WGPULoadOp_Load = 1,
  WGPULoadOp_Clear = 2,
  WGPUStoreOp_Store = 1,
  WGPUStoreOp_Discard = 2,
};
enum : uint32_t {
  WGPUPrimitiveTopology_TriangleList = 4,
  WGPUFrontFace_CCW = 1,
  WGPUFrontFace_CW = 2,
  WGPUCullMode_None = 1,
  WGPUCullMode_Front = 2,
  WGPUCullMode_Back = 3,
  WGPUVertexStepMode_Vertex = 2,
};
// Both of these come with a texture to draw to. Suboptimal means that the surface no longer
// matches its configuration, and configuring it again is due soon. With any other status there is
// no texture to use.
enum : uint32_t {
  WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 1,
  WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 2,
};
constexpr WGPUFlags WGPUTextureUsage_CopySrc = 1, WGPUTextureUsage_CopyDst = 2,
                    WGPUTextureUsage_TextureBinding = 4, WGPUTextureUsage_StorageBinding = 8,
                    WGPUTextureUsage_RenderAttachment = 16;
// Bits to be combined. Standard WebGPU lets MapRead go with CopyDst alone (1 | 8 = 9) and MapWrite
// with CopySrc alone (2 | 4 = 6), so data for a vertex or storage buffer goes through a staging
// buffer or a queue write.
constexpr WGPUFlags WGPUBufferUsage_MapRead = 1, WGPUBufferUsage_MapWrite = 2, WGPUBufferUsage_CopySrc = 4,
                    WGPUBufferUsage_CopyDst = 8, WGPUBufferUsage_Index = 16, WGPUBufferUsage_Vertex = 32,
                    WGPUBufferUsage_Uniform = 64, WGPUBufferUsage_Storage = 128;
// A mode for the map call, not a buffer usage, although the numbers match those of MapRead and
// MapWrite.
constexpr WGPUFlags WGPUMapMode_Read = 1, WGPUMapMode_Write = 2;
constexpr WGPUFlags WGPUShaderStage_Vertex = 1, WGPUShaderStage_Fragment = 2, WGPUShaderStage_Compute = 4;
// All is 1 | 2 | 4 | 8 = 15. A zeroed color target has the mask None and draws nothing, without an
// error.
constexpr WGPUFlags WGPUColorWriteMask_None = 0, WGPUColorWriteMask_Red = 1, WGPUColorWriteMask_Green = 2,
                    WGPUColorWriteMask_Blue = 4, WGPUColorWriteMask_Alpha = 8, WGPUColorWriteMask_All = 0xF;
// Marks a limit that the caller does not ask for; 0 would be taken as a value. The 64-bit fields
// need the 64-bit constant: the 32-bit one widened to 64 bits is 4294967295, a real request.
constexpr uint32_t WGPU_LIMIT_U32_UNDEFINED = 0xFFFFFFFFu;
constexpr uint64_t WGPU_LIMIT_U64_UNDEFINED = ~uint64_t{0};
constexpr size_t WGPU_STRLEN = ~size_t{0};
// For an attachment that is not a 3D texture. 0 is not neutral here, as it names the first slice.
constexpr uint32_t WGPU_DEPTH_SLICE_UNDEFINED = 0xFFFFFFFFu;
// Stands for a stride left out, which a copy allows where it has no second row or no second image
// to step to.
constexpr uint32_t WGPU_COPY_STRIDE_UNDEFINED = 0xFFFFFFFFu;

// ---- Basic records -----------------------------------------------------------------------------
struct WGPUStringView {
  // May be null, and is not NUL-terminated when `length` is a real count, so do not hand it to C
  // string functions without looking at the length.
  const char* data;
  size_t length;  // WGPU_STRLEN: NUL-terminated
};
// The head of an extension struct. It has to be the first member there, so that a pointer to it is
// also a pointer to the whole struct. The caller owns the nodes and keeps them alive until the
// call that receives them returns.
struct WGPUChainedStruct {
  const WGPUChainedStruct* next;
  uint32_t sType;
};
struct WGPUFuture {
  uint64_t id;
};
// One entry of the array given to a wait, which sets `completed` for the futures that are done.
// The array is both input and output and must stay writable.
struct WGPUFutureWaitInfo {
  WGPUFuture future;
  WGPUBool completed;
};
// A 2D texture, or a copy of a single layer, needs a depth of 1. Zero-initialising gives 0, which
// is an empty extent and not a default.
struct WGPUExtent3D {
  uint32_t width, height, depthOrArrayLayers;
};
struct WGPUOrigin3D {
  uint32_t x, y, z;
};
struct WGPUColor {
  double r, g, b, a;
};

// Callbacks. Async requests take a CallbackInfo by value; userdata are passed back unchanged.
typedef void (*WGPURequestAdapterCallback)(uint32_t status, WGPUAdapter adapter, WGPUStringView message,
                                           void* userdata1, void* userdata2);
typedef void (*WGPURequestDeviceCallback)(uint32_t status, WGPUDevice device, WGPUStringView message,
                                          void* userdata1, void* userdata2);
typedef void (*WGPUBufferMapCallback)(uint32_t status, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUQueueWorkDoneCallback)(uint32_t status, WGPUStringView message, void* userdata1,
                                          void* userdata2);
// The device comes as a pointer to a handle, unlike in the request callbacks. As in the other
// callbacks, the message is borrowed: copy it if it is needed after the return.
typedef void (*WGPUDeviceLostCallback)(const WGPUDevice* device, uint32_t reason, WGPUStringView message,
                                       void* userdata1, void* userdata2);
typedef void (*WGPUUncapturedErrorCallback)(const WGPUDevice* device, uint32_t type, WGPUStringView message,
                                            void* userdata1, void* userdata2);
typedef void (*WGPULoggingCallback)(uint32_t type, WGPUStringView message, void* userdata1, void* userdata2);
// Look at `status` first: `type` says something about the scope just when the pop itself
// succeeded.
typedef void (*WGPUPopErrorScopeCallback)(uint32_t status, uint32_t type, WGPUStringView message,
                                          void* userdata1, void* userdata2);

struct WGPUCallbackInfo {  // mode + callback; the generic form of every *CallbackInfo with a mode
  const WGPUChainedStruct* nextInChain;
  uint32_t mode;
  // Untyped, so the compiler does not check the signature. The function cast to it must have
  // exactly the parameters of the callback typedef for that request; with others the call is
  // undefined behaviour.
  void* callback;
  void* userdata1;
  void* userdata2;
};
// Not interchangeable with the form that has a mode: `callback` lies at offset 8 here and at 16
// there, after the mode and its padding.
struct WGPUCallbackInfoNoMode {  // uncaptured-error and logging callback infos
  const WGPUChainedStruct* nextInChain;
  void* callback;
  void* userdata1;
  void* userdata2;
};

// ---- Instance and adapter ----------------------------------------------------------------------
struct WGPUInstanceCapabilities {
  WGPUChainedStruct* nextInChain;
  // Needed for waits with a timeout above zero; polling with a timeout of zero works without it.
  WGPUBool timedWaitAnyEnable;
  size_t timedWaitAnyMaxCount;
};
struct WGPUInstanceDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUInstanceCapabilities capabilities;
};
struct WGPURequestAdapterOptions {
  const WGPUChainedStruct* nextInChain;
  uint32_t featureLevel;
  uint32_t powerPreference;
  WGPUBool forceFallbackAdapter;
  uint32_t backendType;
  // Null when nothing will be presented; otherwise the adapter chosen has to be able to present to
  // this surface.
  WGPUSurface compatibleSurface;
};
// Filled by the library, which also owns the memory behind the four strings. Copy them before the
// record's members are freed.
struct WGPUAdapterInfo {
  WGPUChainedStruct* nextInChain;
  WGPUStringView vendor;
  WGPUStringView architecture;
  WGPUStringView device;
  WGPUStringView description;
  uint32_t backendType;
  uint32_t adapterType;
  uint32_t vendorID;
  uint32_t deviceID;
  uint32_t subgroupMinSize;
  uint32_t subgroupMaxSize;
};
// Starts with the count and has no chain pointer, so it cannot be extended or treated as the other
// records are. The array belongs to the library.
struct WGPUSupportedFeatures {
  size_t featureCount;
  const uint32_t* features;
};
// Used in both directions: the library fills it to report what an adapter or device has, and the
// caller fills it to ask for limits. Set the fields that are not asked for to the UNDEFINED
// constant of their width.
struct WGPULimits {
  WGPUChainedStruct* nextInChain;
  uint32_t maxTextureDimension1D;
  uint32_t maxTextureDimension2D;
  uint32_t maxTextureDimension3D;
  uint32_t maxTextureArrayLayers;
  uint32_t maxBindGroups;
  uint32_t maxBindGroupsPlusVertexBuffers;
  uint32_t maxBindingsPerBindGroup;
  uint32_t maxDynamicUniformBuffersPerPipelineLayout;
  uint32_t maxDynamicStorageBuffersPerPipelineLayout;
  uint32_t maxSampledTexturesPerShaderStage;
  uint32_t maxSamplersPerShaderStage;
  uint32_t maxStorageBuffersPerShaderStage;
  uint32_t maxStorageTexturesPerShaderStage;
  uint32_t maxUniformBuffersPerShaderStage;
  uint64_t maxUniformBufferBindingSize;
  uint64_t maxStorageBufferBindingSize;
  // For the two alignments a smaller value is the better one, the reverse of the maximums. Offsets
  // must be multiples of them: with an alignment of 256, a second block after one of 20 bytes
  // starts at 256.
  uint32_t minUniformBufferOffsetAlignment;
  uint32_t minStorageBufferOffsetAlignment;
  uint32_t maxVertexBuffers;
  uint64_t maxBufferSize;
  uint32_t maxVertexAttributes;
  uint32_t maxVertexBufferArrayStride;
  uint32_t maxInterStageShaderVariables;
  uint32_t maxColorAttachments;
  uint32_t maxColorAttachmentBytesPerSample;
  uint32_t maxComputeWorkgroupStorageSize;
  uint32_t maxComputeInvocationsPerWorkgroup;
  uint32_t maxComputeWorkgroupSizeX;
  uint32_t maxComputeWorkgroupSizeY;
  uint32_t maxComputeWorkgroupSizeZ;
  uint32_t maxComputeWorkgroupsPerDimension;
  uint32_t maxImmediateSize;
};
struct WGPUCompatibilityModeLimits {  // chained on WGPULimits
  WGPUChainedStruct chain;
  uint32_t maxStorageBuffersInVertexStage;
  uint32_t maxStorageTexturesInVertexStage;
  uint32_t maxStorageBuffersInFragmentStage;
  uint32_t maxStorageTexturesInFragmentStage;
};

// ---- Device ------------------------------------------------------------------------------------
struct WGPUQueueDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
};
struct WGPUDeviceDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t requiredFeatureCount;
  const uint32_t* requiredFeatures;
  // Null asks for the default limits, not for the best that the adapter has.
  const WGPULimits* requiredLimits;
  WGPUQueueDescriptor defaultQueue;
  // Both callbacks are fixed when the device is created, so what their userdata points to must
  // live as long as they can be called.
  WGPUCallbackInfo deviceLostCallbackInfo;
  WGPUCallbackInfoNoMode uncapturedErrorCallbackInfo;
};
// Dawn's native instance options. Dawn's C++ header derives it from a chained-struct base whose
// tail padding holds the first member, so the chain header is spelled out field by field here.
struct WGPUDawnInstanceDescriptor {
  const WGPUChainedStruct* next;
  uint32_t sType;  // WGPUSType_DawnInstanceDescriptor
  // Lies at offset 12, right after `sType`. A WGPUChainedStruct member in place of the first two
  // fields would fill 16 bytes with its padding and push `backendValidationLevel` from 32 to 40.
  uint32_t additionalRuntimeSearchPathsCount;
  const char* const* additionalRuntimeSearchPaths;
  void* platform;
  uint32_t backendValidationLevel;
  // A one-byte C++ bool at offset 36, not the four-byte WGPUBool of the other records.
  bool beginCaptureOnStartup;
  WGPUCallbackInfoNoMode loggingCallbackInfo;  // the instance's log messages
};
struct WGPUDawnTogglesDescriptor {
  WGPUChainedStruct chain;
  size_t enabledToggleCount;
  const char* const* enabledToggles;
  size_t disabledToggleCount;
  const char* const* disabledToggles;
};
// Returns the size of the entry for the key, 0 when there is none. Dawn asks for the size first,
// with a null `value`, and then calls again with a buffer, so write nothing when `value` is null.
typedef size_t (*WGPUDawnLoadCacheDataFunction)(const void* key, size_t keySize, void* value, size_t valueSize,
                                                void* userdata);
typedef void (*WGPUDawnStoreCacheDataFunction)(const void* key, size_t keySize, const void* value,
                                               size_t valueSize, void* userdata);
struct WGPUDawnCacheDeviceDescriptor {
  WGPUChainedStruct chain;
  WGPUStringView isolationKey;
  WGPUDawnLoadCacheDataFunction loadDataFunction;
  WGPUDawnStoreCacheDataFunction storeDataFunction;
  void* functionUserdata;
};

// ---- Resources ---------------------------------------------------------------------------------
struct WGPUBufferDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUFlags usage;
  uint64_t size;
  WGPUBool mappedAtCreation;
};
struct WGPUTextureDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUFlags usage;
  uint32_t dimension;
  WGPUExtent3D size;
  uint32_t format;
  // Mip levels and samples are both counted from 1; a zeroed descriptor is refused.
  uint32_t mipLevelCount;
  uint32_t sampleCount;
  // Lists further formats that views may use, such as the sRGB partner of the texture's own. A
  // view in a format that is not listed here fails.
  size_t viewFormatCount;
  const uint32_t* viewFormats;
};
struct WGPUTextureViewDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  uint32_t format;
  uint32_t dimension;
  uint32_t baseMipLevel;
  // A count from the base level on. 0 does not mean "the rest"; the same goes for the layer count
  // below.
  uint32_t mipLevelCount;
  uint32_t baseArrayLayer;
  uint32_t arrayLayerCount;
  uint32_t aspect;
  WGPUFlags usage;
};
// Zero and One are constants written into the channel, numbered 1 and 2; the number 0 leaves the
// channel as it is.
enum : uint32_t {
  WGPUComponentSwizzle_Undefined = 0,
  WGPUComponentSwizzle_Zero = 1,
  WGPUComponentSwizzle_One = 2,
  WGPUComponentSwizzle_R = 3,
  WGPUComponentSwizzle_G = 4,
  WGPUComponentSwizzle_B = 5,
  WGPUComponentSwizzle_A = 6,
};
struct WGPUTextureComponentSwizzle {
  uint32_t r, g, b, a;
};
// Chained on a WGPUTextureViewDescriptor (feature TextureComponentSwizzle).
struct WGPUTextureComponentSwizzleDescriptor {
  WGPUChainedStruct chain;  // sType WGPUSType_TextureComponentSwizzleDescriptor
  WGPUTextureComponentSwizzle swizzle;
};
struct WGPUSamplerDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  uint32_t addressModeU, addressModeV, addressModeW;
  uint32_t magFilter, minFilter, mipmapFilter;
  float lodMinClamp, lodMaxClamp;
  uint32_t compare;
  // At least 1. A value above 1 needs all three filters to be linear.
  uint16_t maxAnisotropy;
};

// ---- Shaders and pipelines ---------------------------------------------------------------------
struct WGPUShaderSourceWGSL {
  WGPUChainedStruct chain;
  WGPUStringView code;
};
// Carries no shader text itself: the source is chained on it, as a WGPUShaderSourceWGSL with its
// own `sType`.
struct WGPUShaderModuleDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
};
// Left incomplete, so code with this header alone can pass a null pointer and a count of 0 for the
// constants, but cannot build an entry.
struct WGPUConstantEntry;
struct WGPUVertexAttribute {
  const WGPUChainedStruct* nextInChain;
  uint32_t format;
  uint64_t offset;
  uint32_t shaderLocation;
};
struct WGPUVertexBufferLayout {
  const WGPUChainedStruct* nextInChain;
  uint32_t stepMode;
  uint64_t arrayStride;
  size_t attributeCount;
  const WGPUVertexAttribute* attributes;
};
struct WGPUVertexState {
  const WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  const WGPUConstantEntry* constants;
  size_t bufferCount;
  const WGPUVertexBufferLayout* buffers;
};
enum : uint32_t {
  WGPUBlendOperation_Add = 1,
  WGPUBlendOperation_Subtract = 2,
  WGPUBlendOperation_ReverseSubtract = 3,
};
// In each pair the OneMinus factor is its partner plus one. The numbers 11, 14 and 15 have no name
// here. The two Src1 factors read a second fragment output and need the DualSourceBlending
// feature.
enum : uint32_t {
  WGPUBlendFactor_Undefined = 0,
  WGPUBlendFactor_Zero = 1,
  WGPUBlendFactor_One = 2,
  WGPUBlendFactor_Src = 3,
  WGPUBlendFactor_OneMinusSrc = 4,
  WGPUBlendFactor_SrcAlpha = 5,
  WGPUBlendFactor_OneMinusSrcAlpha = 6,
  WGPUBlendFactor_Dst = 7,
  WGPUBlendFactor_OneMinusDst = 8,
  WGPUBlendFactor_DstAlpha = 9,
  WGPUBlendFactor_OneMinusDstAlpha = 10,
  WGPUBlendFactor_Constant = 12,
  WGPUBlendFactor_OneMinusConstant = 13,
  WGPUBlendFactor_Src1Alpha = 16,
  WGPUBlendFactor_OneMinusSrc1Alpha = 17,
};
// Three states in which 0 is a definite False: a zeroed depth state turns depth writes off instead
// of leaving them unset.
enum : uint32_t {  // WGPUOptionalBool
  WGPUOptionalBool_False = 0,
  WGPUOptionalBool_True = 1,
  WGPUOptionalBool_Undefined = 2,
};
// The result is source * srcFactor, combined by the operation with destination * dstFactor. Add
// with SrcAlpha and OneMinusSrcAlpha at an alpha of 0.25 gives 0.25 * source + 0.75 * destination.
struct WGPUBlendComponent {
  uint32_t operation, srcFactor, dstFactor;
};
struct WGPUBlendState {
  WGPUBlendComponent color, alpha;
};
struct WGPUColorTargetState {
  const WGPUChainedStruct* nextInChain;
  uint32_t format;
  // Null turns blending off, and the fragment's color replaces what is there.
  const WGPUBlendState* blend;
  WGPUFlags writeMask;
};
struct WGPUFragmentState {
  const WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  const WGPUConstantEntry* constants;
  size_t targetCount;
  const WGPUColorTargetState* targets;
};
struct WGPUPrimitiveState {
  const WGPUChainedStruct* nextInChain;
  uint32_t topology;
  // Stays 0 for a triangle list; it matters for strips, where an index value can cut the strip.
  uint32_t stripIndexFormat;
  uint32_t frontFace;
  uint32_t cullMode;
  WGPUBool unclippedDepth;
};
struct WGPUStencilFaceState {
  uint32_t compare, failOp, depthFailOp, passOp;
};
struct WGPUDepthStencilState {
  const WGPUChainedStruct* nextInChain;
  uint32_t format;
  uint32_t depthWriteEnabled;  // optional bool: 0 false, 1 true, 2 undefined
  uint32_t depthCompare;
  WGPUStencilFaceState stencilFront, stencilBack;
  uint32_t stencilReadMask, stencilWriteMask;
  int32_t depthBias;
  float depthBiasSlopeScale, depthBiasClamp;
};
struct WGPUMultisampleState {
  const WGPUChainedStruct* nextInChain;
  uint32_t count;
  // One bit per sample. 0 discards every sample, so set all bits when no masking is wanted.
  uint32_t mask;
  WGPUBool alphaToCoverageEnabled;
};
struct WGPURenderPipelineDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUPipelineLayout layout;  // null: layout derived from the shaders
  WGPUVertexState vertex;
  WGPUPrimitiveState primitive;
  const WGPUDepthStencilState* depthStencil;
  WGPUMultisampleState multisample;
  // Null for a pipeline without a fragment stage, as in a pass that writes depth alone.
  const WGPUFragmentState* fragment;
};
struct WGPUPipelineLayoutDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t bindGroupLayoutCount;
  const WGPUBindGroupLayout* bindGroupLayouts;
  uint32_t immediateSize;
};

// Bind-group descriptors are declared in bind_group.h (the loader needs only their names).
struct WGPUBindGroupLayoutDescriptor;
struct WGPUBindGroupDescriptor;

// ---- Commands ----------------------------------------------------------------------------------
struct WGPUCommandEncoderDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
};
// The same type under two names, so the compiler does not tell a descriptor for an encoder from
// one for a finished command buffer.
typedef WGPUCommandEncoderDescriptor WGPUCommandBufferDescriptor;
struct WGPURenderPassColorAttachment {
  const WGPUChainedStruct* nextInChain;
  WGPUTextureView view;
  uint32_t depthSlice;
  // Null unless `view` is multisampled and its samples are to be resolved into this single-sampled
  // view.
  WGPUTextureView resolveTarget;
  uint32_t loadOp;
  uint32_t storeOp;
  WGPUColor clearValue;
};
struct WGPURenderPassDepthStencilAttachment {
  const WGPUChainedStruct* nextInChain;
  WGPUTextureView view;
  uint32_t depthLoadOp, depthStoreOp;
  float depthClearValue;
  // A read-only depth aspect takes no load or store operation: leave both at 0, or the pass is
  // refused. The same holds for stencil.
  WGPUBool depthReadOnly;
  uint32_t stencilLoadOp, stencilStoreOp;
  uint32_t stencilClearValue;
  WGPUBool stencilReadOnly;
};
struct WGPURenderPassDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t colorAttachmentCount;
  const WGPURenderPassColorAttachment* colorAttachments;
  const WGPURenderPassDepthStencilAttachment* depthStencilAttachment;
  WGPUQuerySet occlusionQuerySet;
  const void* timestampWrites;
};
struct WGPUTexelCopyBufferLayout {
  uint64_t offset;
  // A multiple of 256 in copies recorded on a command encoder: a row of 100 RGBA8 pixels has 400
  // bytes and takes 512. Queue writes do not have this rule. This record and the two after it have
  // no chain pointer.
  uint32_t bytesPerRow;
  uint32_t rowsPerImage;
};
struct WGPUTexelCopyBufferInfo {
  WGPUTexelCopyBufferLayout layout;
  WGPUBuffer buffer;
};
struct WGPUTexelCopyTextureInfo {
  WGPUTexture texture;
  uint32_t mipLevel;
  WGPUOrigin3D origin;
  uint32_t aspect;
};

// ---- Surface -----------------------------------------------------------------------------------
struct WGPUSurfaceDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUStringView label;
};
// Chained on a WGPUSurfaceDescriptor, which says nothing about a window by itself. The display
// connection must stay open for as long as the surface is used.
struct WGPUSurfaceSourceXlibWindow {
  WGPUChainedStruct chain;
  void* display;
  uint64_t window;
};
struct WGPUSurfaceCapabilities {
  WGPUChainedStruct* nextInChain;
  WGPUFlags usages;
  size_t formatCount;
  const uint32_t* formats;
  size_t presentModeCount;
  const uint32_t* presentModes;
  size_t alphaModeCount;
  const uint32_t* alphaModes;
};
struct WGPUSurfaceConfiguration {
  const WGPUChainedStruct* nextInChain;
  WGPUDevice device;
  uint32_t format;
  WGPUFlags usage;
  // Width and height must be above zero, so a minimised window cannot be configured. After a
  // resize the surface has to be configured again.
  uint32_t width;
  uint32_t height;
  size_t viewFormatCount;
  const uint32_t* viewFormats;
  uint32_t alphaMode;
  uint32_t presentMode;
};
struct WGPUSurfaceTexture {
  WGPUChainedStruct* nextInChain;
  WGPUTexture texture;
  // Read this before `texture`, which is usable only with one of the two success statuses.
  uint32_t status;
};

// ---- Layout checks against the measured ABI ----------------------------------------------------
#define CORVANE_WGPU_CHECK(T, size) static_assert(sizeof(T) == size, #T " size")
// A size check misses two swapped members of equal width, or one that slid into padding. The
// offset checks catch those at chosen fields.
#define CORVANE_WGPU_AT(T, f, off) static_assert(offsetof(T, f) == off, #T "." #f " offset")
CORVANE_WGPU_CHECK(WGPUStringView, 16);
CORVANE_WGPU_CHECK(WGPUFutureWaitInfo, 16);
CORVANE_WGPU_CHECK(WGPUInstanceCapabilities, 24);
CORVANE_WGPU_CHECK(WGPUInstanceDescriptor, 32);
CORVANE_WGPU_CHECK(WGPURequestAdapterOptions, 32);
CORVANE_WGPU_AT(WGPURequestAdapterOptions, backendType, 20);
CORVANE_WGPU_CHECK(WGPUCallbackInfo, 40);
CORVANE_WGPU_CHECK(WGPUCallbackInfoNoMode, 32);
CORVANE_WGPU_CHECK(WGPUAdapterInfo, 96);
CORVANE_WGPU_AT(WGPUAdapterInfo, backendType, 72);
CORVANE_WGPU_AT(WGPUAdapterInfo, subgroupMaxSize, 92);
CORVANE_WGPU_CHECK(WGPUSupportedFeatures, 16);
// 8 bytes of chain pointer, 14 32-bit limits and two 64-bit ones: 8 + 56 + 16 = 80. A limit
// missing or added above shows here.
CORVANE_WGPU_AT(WGPULimits, minUniformBufferOffsetAlignment, 80);
CORVANE_WGPU_AT(WGPULimits, maxBufferSize, 96);
CORVANE_WGPU_AT(WGPULimits, maxImmediateSize, 148);
CORVANE_WGPU_CHECK(WGPULimits, 152);
CORVANE_WGPU_CHECK(WGPUCompatibilityModeLimits, 32);
CORVANE_WGPU_CHECK(WGPUDeviceDescriptor, 144);
CORVANE_WGPU_AT(WGPUDeviceDescriptor, defaultQueue, 48);
CORVANE_WGPU_AT(WGPUDeviceDescriptor, deviceLostCallbackInfo, 72);
CORVANE_WGPU_AT(WGPUDeviceDescriptor, uncapturedErrorCallbackInfo, 112);
CORVANE_WGPU_CHECK(WGPUDawnTogglesDescriptor, 48);
CORVANE_WGPU_CHECK(WGPUDawnInstanceDescriptor, 72);
CORVANE_WGPU_AT(WGPUDawnInstanceDescriptor, backendValidationLevel, 32);
CORVANE_WGPU_AT(WGPUDawnInstanceDescriptor, loggingCallbackInfo, 40);
CORVANE_WGPU_CHECK(WGPUDawnCacheDeviceDescriptor, 56);
CORVANE_WGPU_CHECK(WGPUBufferDescriptor, 48);
CORVANE_WGPU_CHECK(WGPUTextureDescriptor, 80);
CORVANE_WGPU_AT(WGPUTextureDescriptor, format, 48);
CORVANE_WGPU_CHECK(WGPUTextureViewDescriptor, 64);
CORVANE_WGPU_AT(WGPUTextureViewDescriptor, usage, 56);
CORVANE_WGPU_CHECK(WGPUSamplerDescriptor, 64);
CORVANE_WGPU_AT(WGPUSamplerDescriptor, maxAnisotropy, 60);
CORVANE_WGPU_CHECK(WGPUShaderSourceWGSL, 32);
CORVANE_WGPU_CHECK(WGPUShaderModuleDescriptor, 24);
CORVANE_WGPU_CHECK(WGPUVertexAttribute, 32);
CORVANE_WGPU_CHECK(WGPUVertexBufferLayout, 40);
CORVANE_WGPU_CHECK(WGPUVertexState, 64);
CORVANE_WGPU_CHECK(WGPUFragmentState, 64);
CORVANE_WGPU_CHECK(WGPUPrimitiveState, 32);
CORVANE_WGPU_CHECK(WGPUDepthStencilState, 72);
CORVANE_WGPU_AT(WGPUDepthStencilState, depthBiasClamp, 68);
CORVANE_WGPU_CHECK(WGPUMultisampleState, 24);
CORVANE_WGPU_CHECK(WGPUColorTargetState, 32);
// Nested records add up: 32 bytes before `vertex`, then 64, 32, a pointer of 8, 24 and a last
// pointer of 8 make 168. A wrong size in a nested record shows here too.
CORVANE_WGPU_CHECK(WGPURenderPipelineDescriptor, 168);
CORVANE_WGPU_AT(WGPURenderPipelineDescriptor, primitive, 96);
CORVANE_WGPU_AT(WGPURenderPipelineDescriptor, fragment, 160);
CORVANE_WGPU_CHECK(WGPUPipelineLayoutDescriptor, 48);
CORVANE_WGPU_CHECK(WGPURenderPassColorAttachment, 72);
CORVANE_WGPU_CHECK(WGPURenderPassDepthStencilAttachment, 48);
CORVANE_WGPU_CHECK(WGPURenderPassDescriptor, 64);
CORVANE_WGPU_CHECK(WGPUTexelCopyBufferInfo, 24);
CORVANE_WGPU_CHECK(WGPUTexelCopyTextureInfo, 32);
CORVANE_WGPU_CHECK(WGPUSurfaceSourceXlibWindow, 32);
CORVANE_WGPU_CHECK(WGPUSurfaceCapabilities, 64);
CORVANE_WGPU_CHECK(WGPUSurfaceConfiguration, 64);
CORVANE_WGPU_AT(WGPUSurfaceConfiguration, presentMode, 60);
CORVANE_WGPU_CHECK(WGPUSurfaceTexture, 24);
#undef CORVANE_WGPU_CHECK
#undef CORVANE_WGPU_AT
