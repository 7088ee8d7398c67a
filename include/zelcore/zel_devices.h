/* The fixed-layout records the host receives for the render engine's devices (zelEnumerateDevices
 * and the device-changed callbacks hand a `const ZelDeviceInfo*`, declared in zelcore.h and laid
 * out here). The video-input status record is ZelVideoInputStatus of zelcore.h. Offsets and sizes
 * are part of the host interface: every field is 4-byte aligned and there is no padding. Texts are
 * NUL-terminated 8-bit character arrays; the engine cuts a longer text so that the NUL always fits.
 */
#ifndef ZELCORE_ZEL_DEVICES_H
#define ZELCORE_ZEL_DEVICES_H

#include <stdint.h>

#include "zel_export.h"

ZEL_BEGIN_DECLS

#define ZEL_DEVICE_TEXT_LENGTH 256
#define ZEL_DISPLAY_MODE_NAME_LENGTH 64
#define ZEL_DEVICE_MAX_MODES 128
#define ZEL_DEVICE_MAX_CHANNELS 64
#define ZEL_DEVICE_MAX_FORMATS 32

/* Device record `type`. */
enum {
    ZEL_DEVICE_VIDEO_OUTPUT = 0,
    ZEL_DEVICE_AUDIO_OUTPUT = 1,
    ZEL_DEVICE_VIDEO_INPUT = 2,
    ZEL_DEVICE_AUDIO_INPUT = 3
};

/* One display mode of a video device (also used for NDI modes). `interlaced` is 1 for a
 * field-based mode, else 0. */
typedef struct ZelDisplayModeRecord {
    int32_t width;
    int32_t height;
    float rate; /* frames per second */
    int32_t interlaced;
    char name[ZEL_DISPLAY_MODE_NAME_LENGTH];
} ZelDisplayModeRecord;

/* `sampleKind`: 0 or 1 as the engine gives it, -1 for anything else. */
typedef struct ZelAudioFormatRecord {
    int32_t valueA;
    int32_t valueB;
    int32_t sampleKind;
} ZelAudioFormatRecord;

typedef struct ZelVideoOutputRecord {
    int32_t type; /* ZEL_DEVICE_VIDEO_OUTPUT */
    char uuid[ZEL_DEVICE_TEXT_LENGTH];
    char name[ZEL_DEVICE_TEXT_LENGTH];
    int32_t connection;
    int32_t modeCount;
    int32_t currentMode;
    char deviceName[ZEL_DEVICE_TEXT_LENGTH];
    char text1[ZEL_DEVICE_TEXT_LENGTH];
    char text2[ZEL_DEVICE_TEXT_LENGTH];
    char text3[ZEL_DEVICE_TEXT_LENGTH];
    ZelDisplayModeRecord modes[ZEL_DEVICE_MAX_MODES]; /* entries from modeCount on are zero */
    int32_t outputValue1;
    float outputRect[4];
    int32_t outputValue2;
    int32_t capability1;
    int32_t capability3;
    int32_t capability2On;
    int32_t capability2Off;
} ZelVideoOutputRecord;

typedef struct ZelVideoInputRecord {
    int32_t type; /* ZEL_DEVICE_VIDEO_INPUT */
    char uuid[ZEL_DEVICE_TEXT_LENGTH];
    char name[ZEL_DEVICE_TEXT_LENGTH];
    int32_t connection;
    int32_t modeCount;
    int32_t currentMode;
    char deviceName[ZEL_DEVICE_TEXT_LENGTH];
    char text1[ZEL_DEVICE_TEXT_LENGTH]; /* empty */
    char text2[ZEL_DEVICE_TEXT_LENGTH]; /* empty */
    char text3[ZEL_DEVICE_TEXT_LENGTH]; /* empty */
    ZelDisplayModeRecord modes[ZEL_DEVICE_MAX_MODES];
    int32_t available;
    int32_t hasSignal;
    int32_t inputValue;
    int32_t supportsAlpha;
    int32_t hasAudio;
    int32_t channelCount; /* 0 without audio */
    int32_t formatCount;
    ZelAudioFormatRecord formats[ZEL_DEVICE_MAX_FORMATS];
    char channelNames[ZEL_DEVICE_MAX_CHANNELS][ZEL_DEVICE_TEXT_LENGTH];
} ZelVideoInputRecord;

/* Audio outputs (type 1) and audio inputs (type 3). */
typedef struct ZelAudioDeviceRecord {
    int32_t type;
    char uuid[ZEL_DEVICE_TEXT_LENGTH];
    char name[ZEL_DEVICE_TEXT_LENGTH];
    int32_t connection;
    int32_t channelCount;
    int32_t formatCount;
    ZelAudioFormatRecord formats[ZEL_DEVICE_MAX_FORMATS]; /* from formatCount on zero */
    char channelNames[ZEL_DEVICE_MAX_CHANNELS]
                     [ZEL_DEVICE_TEXT_LENGTH]; /* from channelCount on zero */
} ZelAudioDeviceRecord;

/* One shape for all four types; the host reads `record.type` first, then the member of that
 * type (audio for types 1 and 3). */
struct ZelDeviceInfo {
    union {
        int32_t type;
        ZelVideoOutputRecord videoOutput;
        ZelVideoInputRecord videoInput;
        ZelAudioDeviceRecord audio;
    } record;
};

ZEL_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(ZelDisplayModeRecord) == 80, "display-mode record layout");
static_assert(sizeof(ZelAudioFormatRecord) == 12, "audio format layout");
static_assert(sizeof(ZelVideoOutputRecord) == 11832, "video output record layout");
static_assert(sizeof(ZelVideoInputRecord) == 28588, "video input record layout");
static_assert(sizeof(ZelAudioDeviceRecord) == 17296, "audio device record layout");
static_assert(sizeof(struct ZelDeviceInfo) == sizeof(ZelVideoInputRecord), "device info layout");
#endif

#endif /* ZELCORE_ZEL_DEVICES_H */
