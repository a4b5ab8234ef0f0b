/*
 * vantraplus: person tracking and auto-framing of camera frames, flat C interface.
 *
 * Every session is named by a handle that an Init export hands out. Every export
 * except ErrorDetail and Version returns a status code: 0 on success, a negative code
 * whose text HumanTracker_ErrorDetail gives. No exception leaves an export.
 *
 * Threading: Init and Release of a family must not run concurrently with any other call
 * of that family. Calls on one session come from one thread at a time. ErrorDetail and
 * Version may be called from any thread at any time. Images are owned by the caller;
 * the library keeps no pointer to them after a call returns. Box and corner arrays
 * handed out by the library go back to HumanTracker_FreeBoxes.
 */
#ifndef VANTRAPLUS_H
#define VANTRAPLUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VANTRAPLUS_API __attribute__((visibility("default")))

/* Image record. format: 1 or 2 = one interleaved 3-channel 8-bit plane; 3 or 4 = NV12 in
 * one 8-bit buffer, height = picture height * 3 / 2. stride must be width * channels. */
typedef struct TrackerImage {
  int32_t reserved;    /* callers write 0 */
  int32_t frame_index; /* input: caller's frame number; output: number of the rendered frame */
  int32_t format;
  int32_t width;
  int32_t height;
  int32_t channels;
  int32_t stride;
  unsigned char* rgb_buffer; /* at byte 32 */
} TrackerImage;

/* One tracked person. */
typedef struct HumanTrackerBox {
  int32_t handle;
  int32_t frame_index;
  int32_t id;
  int32_t track_id;
  float score;
  int32_t reserved1;
  int32_t reserved2;
  int32_t state; /* 1 new, 2 tracked, 3 lost, 4 removed, 5 supplied by a caller */
  uint32_t left;
  uint32_t top;
  uint32_t width;
  uint32_t height;
  int32_t reserved3;
  float track_score;
} HumanTrackerBox;

/* One corner of a whiteboard, in frame pixels; visibility from 0 to 1. */
typedef struct BoardCornerPoint {
  float x;
  float y;
  float visibility;
} BoardCornerPoint;

/* One whiteboard: top-left, top-right, bottom-right, bottom-left. */
typedef struct BoardCornerPoints {
  BoardCornerPoint points[4];
} BoardCornerPoints;

/* Person tracking. */
VANTRAPLUS_API int32_t HumanTracker_Init(int64_t* handle, const char* config_path);
VANTRAPLUS_API int32_t HumanTracker_static_Init(int64_t* handle, const char* config_path);
VANTRAPLUS_API int32_t HumanTracker_Push(int64_t handle, const TrackerImage* image);
VANTRAPLUS_API int32_t HumanTracker_AutoFrame(int64_t handle, const char* method, TrackerImage* output);
VANTRAPLUS_API int32_t HumanTracker_static_AutoFrame(int64_t handle, const char* method,
                                                     const TrackerImage* input, HumanTrackerBox** boxes,
                                                     int32_t* count, TrackerImage* output);
VANTRAPLUS_API int32_t HumanTracker_static_Track(int64_t handle, const TrackerImage* image,
                                                 HumanTrackerBox** boxes, int32_t* count);
VANTRAPLUS_API int32_t HumanTracker_AcquireBoxes(int64_t handle, HumanTrackerBox** boxes, int32_t* count);
VANTRAPLUS_API int32_t HumanTracker_FreeBoxes(HumanTrackerBox** boxes, int32_t* count);
VANTRAPLUS_API int32_t HumanTracker_GetAttr(int64_t handle, const char* key, char* value, uint32_t value_size);
VANTRAPLUS_API int32_t HumanTracker_SetAttr(int64_t handle, const char* key, const char* value);
VANTRAPLUS_API int32_t HumanTracker_Reset(int64_t handle);
VANTRAPLUS_API int32_t HumanTracker_Release(int64_t* handle);
VANTRAPLUS_API void HumanTracker_ErrorDetail(int32_t code, char* buffer, uint32_t size);
VANTRAPLUS_API const char* HumanTracker_Version(void);
VANTRAPLUS_API int32_t HumanTracker_static_GetAttr(int64_t handle, const char* key, char* value,
                                                   uint32_t value_size);
VANTRAPLUS_API int32_t HumanTracker_static_SetAttr(int64_t handle, const char* key, const char* value);
VANTRAPLUS_API int32_t HumanTracker_static_Reset(int64_t handle);
VANTRAPLUS_API int32_t HumanTracker_static_Release(int64_t* handle);

/* Whiteboards. */
VANTRAPLUS_API int32_t BoardTracker_Init(int64_t* handle, const char* config_path);
VANTRAPLUS_API int32_t BoardTracker_static_Init(int64_t* handle, const char* config_path);
VANTRAPLUS_API int32_t BoardTracker_Push(int64_t handle, const TrackerImage* image);
VANTRAPLUS_API int32_t BoardTracker_AutoFrame(int64_t handle, TrackerImage* output);
VANTRAPLUS_API int32_t BoardTracker_static_AutoFrame(int64_t handle, const TrackerImage* input,
                                                     TrackerImage* output);
VANTRAPLUS_API int32_t BoardTracker_static_EraseEnhanceWarp(int64_t handle, const TrackerImage* input,
                                                            TrackerImage* output);
VANTRAPLUS_API int32_t BoardTracker_static_Detect(int64_t handle, const TrackerImage* input,
                                                  BoardCornerPoints** quads, int32_t* count);
VANTRAPLUS_API int32_t BoardTracker_static_SetWarp(int64_t handle, BoardCornerPoints** quads, int32_t* count,
                                                   int32_t a, int32_t b, int32_t c, int32_t d);
VANTRAPLUS_API int32_t BoardTracker_GetAttr(int64_t handle, const char* key, char* value, uint32_t value_size);
VANTRAPLUS_API int32_t BoardTracker_SetAttr(int64_t handle, const char* key, const char* value);
VANTRAPLUS_API int32_t BoardTracker_Reset(int64_t handle);
VANTRAPLUS_API int32_t BoardTracker_Release(int64_t* handle);
/* The same function as HumanTracker_FreeBoxes. */
VANTRAPLUS_API int32_t BoardTracker_FreeConerPoints(BoardCornerPoints** quads, int32_t* count);
/* The same functions as their HumanTracker_ namesakes. */
VANTRAPLUS_API void BoardTracker_ErrorDetail(int32_t code, char* buffer, uint32_t size);
VANTRAPLUS_API const char* BoardTracker_Version(void);
VANTRAPLUS_API int32_t BoardTracker_static_GetAttr(int64_t handle, const char* key, char* value,
                                                   uint32_t value_size);
VANTRAPLUS_API int32_t BoardTracker_static_SetAttr(int64_t handle, const char* key, const char* value);
VANTRAPLUS_API int32_t BoardTracker_static_Reset(int64_t handle);
VANTRAPLUS_API int32_t BoardTracker_static_Release(int64_t* handle);

#ifdef __cplusplus
}
#endif

#endif /* VANTRAPLUS_H */
