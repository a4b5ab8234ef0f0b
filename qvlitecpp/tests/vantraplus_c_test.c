/* Drives vantraplus through its C header only, the way the camera service does:
 * Init, SetAttr, Push, AutoFrame, AcquireBoxes, Reset, Release, with the status codes of
 * each step. The configuration and a head model live in a folder beside this
 * program, named by a relative path. Exits 0 when every step gave its expected code. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vantraplus.h"

/* Failed checks are counted and the run goes on, so one run shows them all. The exit code is then
   1, while 2 means that the test could not be set up. */
static int failures = 0;

/* Each argument is evaluated once, so calls with side effects can be passed. Both sides become
   long long, which lets status codes, handles and counts share one macro. */
#define EXPECT_EQ(expected, actual)                                                        \
  do {                                                                                     \
    long long e_ = (long long)(expected), a_ = (long long)(actual);                        \
    if (e_ != a_) {                                                                        \
      fprintf(stderr, "%s:%d: %s: expected %lld, got %lld\n", __FILE__, __LINE__, #actual, \
              e_, a_);                                                                     \
      ++failures;                                                                          \
    }                                                                                      \
  } while (0)

static int write_text(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (!f) return -1;
  fputs(text, f);
  /* Buffered text may reach the disk only on closing, so the result of fclose decides: 0 for
     success. */
  return fclose(f);
}

static int copy_file(const char* from, const char* to) {
  /* The source is opened first, so a missing one leaves no empty target behind. The caller treats
     that as a normal case and writes a placeholder. */
  FILE* in = fopen(from, "rb");
  if (!in) return -1;
  FILE* out = fopen(to, "wb");
  if (!out) {
    fclose(in);
    return -1;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
  fclose(in);
  return fclose(out);
}

/* Folder of this program, with a trailing '/'. */
static void exe_dir(char* out, size_t size) {
  /* readlink adds no terminator; one byte is kept free for it. */
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  /* On failure the result is an empty string, which makes the paths built from it relative to the
     working directory. */
  if (n < 0) n = 0;
  out[n] = '\0';
  char* slash = strrchr(out, '/');
  if (slash) slash[1] = '\0';
}

/* The two resolutions match the buffers that main allocates. "input_rgb_img" starts at 1 and is
   set to 0 before the NV12 frames are pushed. */
static const char* kConfig =
    "{\n"
    "  \"QVLITE\": {\n"
    "    \"logfilename\": \"./c_test.log\",\n"
    "    \"model_dir\": \"../models/track\",\n"
    "    \"head_detector_model_name\": \"head.onnx\",\n"
    "    \"hardware\": \"CPU\",\n"
    "    \"speaker_method\": \"NONE\",\n"
    "    \"input_rgb_img\": 1,\n"
    "    \"head_detection_fps\": 30,\n"
    "    \"draw_trackroi\": 0,\n"
    "    \"framing_method\": \"PEOPLE6VERT\",\n"
    "    \"autoframe_output_resolution\": [640, 360],\n"
    "    \"camera_input_resolution\": [1280, 720],\n"
    "    \"video_logging_fnames\": [],\n"
    "    \"video_logging_resolution\": [640, 360],\n"
    "    \"video_logging_skipcount\": 0,\n"
    "    \"video_logging_fps\": 30,\n"
    "    \"video_logging_maxcount\": 100,\n"
    "    \"print_fps_log\": 0\n"
    "  },\n"
    "  \"AutoFrame\": {},\n"
    "  \"WHITEBOARD\": {\"model_dir\": \"models\", \"wbd_model_path\": \"wb.onnx\",\n"
    "                  \"seg_model_path\": \"seg.onnx\", \"hardware\": \"CPU\", \"transparency\": 0.5}\n"
    "}\n";

int main(void) {
  /* `path` is 104 bytes longer than `dir`, enough for the longest name appended below. */
  char dir[4096], path[4200];
  exe_dir(dir, sizeof dir);
  snprintf(path, sizeof path, "%svantraplus_c_test_data", dir);
  /* The result is ignored because the folder may remain from an earlier run. If it really cannot
     be made, writing the configuration fails and the program exits with 2. */
  mkdir(path, 0755);
  snprintf(path, sizeof path, "%svantraplus_c_test_data/models", dir);
  mkdir(path, 0755);
  snprintf(path, sizeof path, "%svantraplus_c_test_data/config.json", dir);
  if (write_text(path, kConfig) != 0) return 2;
  /* The generated synthetic head model when the build made one, else a placeholder. */
  char generated[4200];
  snprintf(generated, sizeof generated, "%smodels/track/head.onnx", dir);
  snprintf(path, sizeof path, "%svantraplus_c_test_data/models/head_detector.onnx", dir);
  if (copy_file(generated, path) != 0 && write_text(path, "placeholder") != 0) return 2;

  EXPECT_EQ(0, strcmp("1.0.4.0", HumanTracker_Version()));
  /* Compares the pointers, not the text: both functions must return the same string. */
  EXPECT_EQ(1, HumanTracker_Version() == BoardTracker_Version());

  /* Starts at a value that Init has to overwrite, so the -1 below shows that a failed Init resets
     the handle. */
  int64_t missing = 7;
  EXPECT_EQ(-3, HumanTracker_Init(&missing, "vantraplus_c_test_data/absent.json"));
  EXPECT_EQ(-1, missing);

  int64_t handle = -1;
  EXPECT_EQ(0, HumanTracker_Init(&handle, "./vantraplus_c_test_data/config.json"));
  /* The failed Init before used up no number: the first session gets handle 0. */
  EXPECT_EQ(0, handle);
  EXPECT_EQ(0, HumanTracker_SetAttr(handle, "QVLITE::input_rgb_img", "0"));
  EXPECT_EQ(0, HumanTracker_SetAttr(handle, "QVLITE::camera_input_resolution", "[1280,720]"));
  EXPECT_EQ(0, HumanTracker_SetAttr(handle, "QVLITE::autoframe_output_resolution", "[640,360]"));
  char value[64];
  EXPECT_EQ(0, HumanTracker_GetAttr(handle, "QVLITE::camera_input_resolution", value, sizeof value));
  /* The value comes back as compact JSON, without the space that the configuration file has after
     the comma. */
  EXPECT_EQ(0, strcmp(value, "[1280,720]"));

  /* NV12 camera frame 1280 x 720 and an NV12 output of 640 x 360, as the service fills them. */
  const int w = 1280, h = 720, ow = 640, oh = 360;
  /* NV12 holds a full brightness plane and then a colour plane half that size: 1280 * 720 * 3 / 2
     = 1382400 bytes. */
  unsigned char* pixels = malloc((size_t)w * h * 3 / 2);
  unsigned char* out_pixels = malloc((size_t)ow * oh * 3 / 2);
  if (!pixels || !out_pixels) return 2;
  /* Brightness 90 with neutral colour 128 gives an even grey, so scaling must leave both values
     unchanged in the output. */
  memset(pixels, 90, (size_t)w * h);
  memset(pixels + (size_t)w * h, 128, (size_t)w * h / 2);
  memset(out_pixels, 0, (size_t)ow * oh * 3 / 2);

  /* Both planes are described as one single-channel picture of 3/2 the height: 540 rows for 360,
     and 1080 for the 720 of the input. */
  TrackerImage output = {0, 0, 3, ow, oh * 3 / 2, 1, ow, out_pixels};
  EXPECT_EQ(-8, HumanTracker_AutoFrame(handle, "PEOPLE6VERT", &output)); /* nothing pushed yet */

  for (int i = 1; i <= 3; ++i) {
    TrackerImage input = {0, i, 3, w, h * 3 / 2, 1, w, pixels};
    EXPECT_EQ(0, HumanTracker_Push(handle, &input));
  }
  EXPECT_EQ(-17, HumanTracker_Push(handle, NULL));
  EXPECT_EQ(0, HumanTracker_AutoFrame(handle, "PEOPLE6VERT", &output));
  /* The field started at 0, so 3 shows that the newest of the three frames was used. */
  EXPECT_EQ(3, output.frame_index);
  EXPECT_EQ(90, out_pixels[0]);
  /* The first colour byte comes right after the brightness plane, at 640 * 360 = 230400. */
  EXPECT_EQ(128, out_pixels[(size_t)ow * oh]);

  HumanTrackerBox* boxes = NULL;
  int32_t count = -1;
  EXPECT_EQ(0, HumanTracker_AcquireBoxes(handle, &boxes, &count));
  /* The even grey picture shows nobody. The count changes from -1 to 0, the list stays NULL, and
     FreeBoxes must accept that. */
  EXPECT_EQ(0, count);
  EXPECT_EQ(1, boxes == NULL);
  EXPECT_EQ(0, HumanTracker_FreeBoxes(&boxes, &count));

  EXPECT_EQ(0, HumanTracker_Reset(handle));
  EXPECT_EQ(0, HumanTracker_Release(&handle));
  EXPECT_EQ(-1, handle);
  /* Releasing again with the handle now at -1 must succeed as well. */
  EXPECT_EQ(0, HumanTracker_Release(&handle));
  /* The same NULL image gave -17 on the live session. Here it gives -1, so the handle is checked
     before the image. */
  EXPECT_EQ(-1, HumanTracker_Push(handle, NULL));
  /* Uses the old number directly: 0 was valid until the release and must now be refused. */
  EXPECT_EQ(-1, HumanTracker_AutoFrame(0, "PEOPLE6VERT", &output));

  char text[512];
  HumanTracker_ErrorDetail(-17, text, sizeof text);
  EXPECT_EQ(0, strcmp(text, "Push image failed"));

  free(pixels);
  free(out_pixels);
  if (failures) fprintf(stderr, "%d failures\n", failures);
  return failures ? 1 : 0;
}
