// GUID constants of the media layer: device-source and media-type attribute keys, major
// types and subtypes. Video and audio subtypes carry their four-character code or format
// tag on the common media base; every other key is derived from its symbol name.
#pragma once

#include "mf/types.h"

namespace mf {

// Each list applies the macro passed as X to its entries, so one entry is one constant once the
// list is expanded below. The value comes from the spelling of the symbol: renaming an entry
// changes its GUID, while reordering entries changes nothing. Each line but the last needs its
// trailing backslash.
#define MF_DEVSOURCE_KEYS(X)                           \
  X(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE)                \
  X(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME)              \
  X(MF_DEVSOURCE_ATTRIBUTE_MEDIA_TYPE)                 \
  X(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK) \
  X(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_HW_SOURCE)     \
  X(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_CATEGORY)

// A key does not say what type its value has; the PropValue stored under it does, and the typed
// getters demand an exact match. Frame size, frame rate and pixel aspect ratio are pairs packed
// into one uint64_t by MediaType::Video, so 1920 x 1080 is stored as 0x0000078000000438 and must
// be read with GetUINT64.
#define MF_MEDIA_TYPE_KEYS(X)                                                               \
  X(MF_MT_MAJOR_TYPE) X(MF_MT_SUBTYPE) X(MF_MT_ALL_SAMPLES_INDEPENDENT)                      \
  X(MF_MT_FIXED_SIZE_SAMPLES) X(MF_MT_COMPRESSED) X(MF_MT_SAMPLE_SIZE) X(MF_MT_WRAPPED_TYPE) \
  X(MF_MT_AUDIO_NUM_CHANNELS) X(MF_MT_AUDIO_SAMPLES_PER_SECOND)                              \
  X(MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND) X(MF_MT_AUDIO_AVG_BYTES_PER_SECOND)                \
  X(MF_MT_AUDIO_BLOCK_ALIGNMENT) X(MF_MT_AUDIO_BITS_PER_SAMPLE)                              \
  X(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE) X(MF_MT_AUDIO_SAMPLES_PER_BLOCK)                      \
  X(MF_MT_AUDIO_CHANNEL_MASK) X(MF_MT_AUDIO_FOLDDOWN_MATRIX) X(MF_MT_AUDIO_WMADRC_PEAKREF)    \
  X(MF_MT_AUDIO_WMADRC_PEAKTARGET) X(MF_MT_AUDIO_WMADRC_AVGREF)                              \
  X(MF_MT_AUDIO_WMADRC_AVGTARGET) X(MF_MT_AUDIO_PREFER_WAVEFORMATEX)                         \
  X(MF_MT_AAC_PAYLOAD_TYPE) X(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION) X(MF_MT_FRAME_SIZE)   \
  X(MF_MT_FRAME_RATE) X(MF_MT_FRAME_RATE_RANGE_MAX) X(MF_MT_FRAME_RATE_RANGE_MIN)            \
  X(MF_MT_PIXEL_ASPECT_RATIO) X(MF_MT_DRM_FLAGS) X(MF_MT_PAD_CONTROL_FLAGS)                  \
  X(MF_MT_SOURCE_CONTENT_HINT) X(MF_MT_VIDEO_CHROMA_SITING) X(MF_MT_INTERLACE_MODE)          \
  X(MF_MT_TRANSFER_FUNCTION) X(MF_MT_VIDEO_PRIMARIES) X(MF_MT_CUSTOM_VIDEO_PRIMARIES)        \
  X(MF_MT_YUV_MATRIX) X(MF_MT_VIDEO_LIGHTING) X(MF_MT_VIDEO_NOMINAL_RANGE)                   \
  X(MF_MT_GEOMETRIC_APERTURE) X(MF_MT_MINIMUM_DISPLAY_APERTURE) X(MF_MT_PAN_SCAN_APERTURE)   \
  X(MF_MT_PAN_SCAN_ENABLED) X(MF_MT_AVG_BITRATE) X(MF_MT_AVG_BIT_ERROR_RATE)                 \
  X(MF_MT_MAX_KEYFRAME_SPACING) X(MF_MT_DEFAULT_STRIDE) X(MF_MT_PALETTE) X(MF_MT_USER_DATA)  \
  X(MF_MT_AM_FORMAT_TYPE) X(MF_MT_MPEG_START_TIME_CODE) X(MF_MT_MPEG2_PROFILE)               \
  X(MF_MT_MPEG2_LEVEL) X(MF_MT_MPEG2_FLAGS) X(MF_MT_MPEG_SEQUENCE_HEADER)                    \
  X(MF_MT_DV_AAUX_SRC_PACK_0) X(MF_MT_DV_AAUX_CTRL_PACK_0) X(MF_MT_DV_AAUX_SRC_PACK_1)       \
  X(MF_MT_DV_AAUX_CTRL_PACK_1) X(MF_MT_DV_VAUX_SRC_PACK) X(MF_MT_DV_VAUX_CTRL_PACK)          \
  X(MF_MT_ARBITRARY_HEADER) X(MF_MT_ARBITRARY_FORMAT) X(MF_MT_IMAGE_LOSS_TOLERANT)           \
  X(MF_MT_MPEG4_SAMPLE_DESCRIPTION) X(MF_MT_MPEG4_CURRENT_SAMPLE_ENTRY)                      \
  X(MF_MT_ORIGINAL_4CC) X(MF_MT_ORIGINAL_WAVE_FORMAT_TAG)

// These are values to store under MF_MT_MAJOR_TYPE, not keys, though they get their GUIDs from
// their names in the same way as the keys do.
#define MF_MAJOR_TYPES(X)                                                                  \
  X(MFMediaType_Audio) X(MFMediaType_Video) X(MFMediaType_Protected) X(MFMediaType_SAMI) \
  X(MFMediaType_Script) X(MFMediaType_Image) X(MFMediaType_HTML) X(MFMediaType_Binary)   \
  X(MFMediaType_FileTransfer)

// Video subtypes: symbol suffix and the code on the media base.
#define MF_VIDEO_SUBTYPES(X)                                                                 \
  X(AI44, Fourcc("AI44")) X(ARGB32, 21) X(AYUV, Fourcc("AYUV")) X(DV25, Fourcc("dv25"))     \
  X(DV50, Fourcc("dv50")) X(DVH1, Fourcc("dvh1")) X(DVSD, Fourcc("dvsd"))                   \
  X(DVSL, Fourcc("dvsl")) X(H264, Fourcc("H264")) X(I420, Fourcc("I420"))                   \
  X(IYUV, Fourcc("IYUV")) X(M4S2, Fourcc("M4S2")) X(MJPG, Fourcc("MJPG"))                   \
  X(MP43, Fourcc("MP43")) X(MP4S, Fourcc("MP4S")) X(MP4V, Fourcc("MP4V"))                   \
  X(MPG1, Fourcc("MPG1")) X(MSS1, Fourcc("MSS1")) X(MSS2, Fourcc("MSS2"))                   \
  X(NV11, Fourcc("NV11")) X(NV12, Fourcc("NV12")) X(P010, Fourcc("P010"))                   \
  X(P016, Fourcc("P016")) X(P210, Fourcc("P210")) X(P216, Fourcc("P216")) X(RGB24, 20)      \
  X(RGB32, 22) X(RGB555, 24) X(RGB565, 23) X(RGB8, 41) X(UYVY, Fourcc("UYVY"))              \
  X(v210, Fourcc("v210")) X(v410, Fourcc("v410")) X(WMV1, Fourcc("WMV1"))                   \
  X(WMV2, Fourcc("WMV2")) X(WMV3, Fourcc("WMV3")) X(WVC1, Fourcc("WVC1"))                   \
  X(Y210, Fourcc("Y210")) X(Y216, Fourcc("Y216")) X(Y410, Fourcc("Y410"))                   \
  X(Y416, Fourcc("Y416")) X(Y41P, Fourcc("Y41P")) X(Y41T, Fourcc("Y41T"))                   \
  X(YUY2, Fourcc("YUY2")) X(YV12, Fourcc("YV12")) X(YVYU, Fourcc("YVYU"))

// Audio subtypes: symbol suffix and format tag.
#define MF_AUDIO_SUBTYPES(X)                                                                 \
  X(PCM, 0x0001) X(Float, 0x0003) X(DTS, 0x0008) X(Dolby_AC3_SPDIF, 0x0092) X(DRM, 0x0009)   \
  X(WMAudioV8, 0x0161) X(WMAudioV9, 0x0162) X(WMAudio_Lossless, 0x0163)                     \
  X(WMASPDIF, 0x0164) X(MSP1, 0x000A) X(MP3, 0x0055) X(MPEG, 0x0050) X(AAC, 0x1610)          \
  X(ADTS, 0x1600)

// The # operator turns the symbol into the string that is hashed, so identifier and text cannot
// drift apart. NamedGuid forces Data3 into 0x5000 to 0x5FFF, while FourccGuid always sets it to
// 0x0010, so a named GUID can never equal a subtype GUID. The semicolon is part of the macro
// because the list entries have none.
#define MF_DEFINE_NAMED(name) inline constexpr GUID name = NamedGuid(#name);
// The suffix and the code are independent: DV25 uses the lower-case code "dv25", and the case of
// the letters changes the GUID. Fourcc puts the first character in the lowest byte, so NV12 gives
// MFVideoFormat_NV12 with Data1 0x3231564E. RGB32 has the plain number 22, which gives Data1
// 0x00000016.
#define MF_DEFINE_VIDEO(name, code) inline constexpr GUID MFVideoFormat_##name = FourccGuid(code);
// AAC, for instance, becomes MFAudioFormat_AAC with Data1 0x00001610. Audio tags and video codes
// share one base, so a new audio tag must not repeat a video number: a tag of 0x0016 would produce
// the same GUID as MFVideoFormat_RGB32.
#define MF_DEFINE_AUDIO(name, code) inline constexpr GUID MFAudioFormat_##name = FourccGuid(code);
// The expansions stand inside namespace mf, where GUID, NamedGuid, FourccGuid and the Fourcc calls
// in the video list are found without a prefix. The three defining macros are removed afterwards,
// but the lists stay defined, so an including file can expand them with a macro of its own, for
// example to build a table of names.
MF_DEVSOURCE_KEYS(MF_DEFINE_NAMED)
MF_MEDIA_TYPE_KEYS(MF_DEFINE_NAMED)
MF_MAJOR_TYPES(MF_DEFINE_NAMED)
MF_VIDEO_SUBTYPES(MF_DEFINE_VIDEO)
MF_AUDIO_SUBTYPES(MF_DEFINE_AUDIO)
#undef MF_DEFINE_NAMED
#undef MF_DEFINE_VIDEO
#undef MF_DEFINE_AUDIO

// Value of MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE that asks for video capture devices.
inline constexpr GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID =
    NamedGuid("MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID");
// Source reader attributes.
inline constexpr GUID MF_READWRITE_DISABLE_CONVERTERS = NamedGuid("MF_READWRITE_DISABLE_CONVERTERS");
// Here the name is typed twice, and only the string decides the value. Change both together, or
// the constant keeps the GUID of its old name.
inline constexpr GUID MF_LOW_LATENCY = NamedGuid("MF_LOW_LATENCY");
inline constexpr GUID MF_SOURCE_READER_ASYNC_CALLBACK = NamedGuid("MF_SOURCE_READER_ASYNC_CALLBACK");

// Interlace mode "progressive".
inline constexpr uint32_t kInterlaceProgressive = 2;

}  // namespace mf
