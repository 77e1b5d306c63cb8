/*
 * Exercises reading and writing of the cameras file through scratch files. The load helper runs
 * the loader and keeps its verdict, its printed output and the resulting settings together. The
 * tests go from defaults with no file, through valid pair and side-by-side files, to refusals
 * compared as complete output. The last one writes settings as text and reads them back, which
 * ties the writer to the keys and formats that the reader accepts.
 */
#include <gtest/gtest.h>

#include <string>

#include "scratch.hpp"
#include "stereo/capture/cameras_file.hpp"
#include "stereo/cli/refusal_report.hpp"

namespace stereo {

namespace {

// The result of one load: settings are meaningful to the tests when ok is true, and out holds the
// refusal line otherwise.
struct Loaded {
  bool ok = false;
  std::string out;
  CamerasFile cameras;
};

// Captures standard output around both the load and passed, so the text of a refusal lands in out.
// GoogleTest allows one such capture at a time, so don't call this while another is active.
Loaded load(const std::string& path) {
  Loaded loaded;
  testing::internal::CaptureStdout();
  loaded.ok = passed(loadCamerasFile(loaded.cameras, path));
  loaded.out = testing::internal::GetCapturedStdout();
  return loaded;
}

// Goes before each body that is meant to parse, so that a refusal comes from the key under test
// and not from the YAML syntax.
const std::string kHeader = "%YAML:1.0\n---\n";

TEST(CamerasFile, WithoutAFileTheRigIsDevicesZeroAndOneAt640x480) {
  ScratchDir dir;
  // The path is named but nothing is written there: a missing file is accepted silently, with
  // present left false, and isn't an error.
  const Loaded loaded = load(dir.file("Camaras.yml"));
  EXPECT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.out, "");
  EXPECT_FALSE(loaded.cameras.present);
  EXPECT_EQ(loaded.cameras.layout, CamerasFile::Layout::kPair);
  EXPECT_EQ(loaded.cameras.devices[0], "0");
  EXPECT_EQ(loaded.cameras.devices[1], "1");
  EXPECT_EQ(cameraImageWidth(loaded.cameras), 640);
  EXPECT_EQ(loaded.cameras.mode.height, 480);
  EXPECT_TRUE(loaded.cameras.rightUpsideDown);
}

TEST(CamerasFile, ReadsStablePathsAndASideBySideDevice) {
  ScratchDir dir;
  // The path contains colons, so it is written in quotes in the file; the comment after it must
  // not become part of the device name.
  const std::string byPath = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0";
  const Loaded pair = load(dir.write("pair.yml", kHeader + "layout: pair\ndevice_0: \"" + byPath +
                                                     "\"  # left\ndevice_1: 2\nfourcc: MJPG\n"
                                                     "fps: 15\nexposure: 150\n"));
  ASSERT_TRUE(pair.ok) << pair.out;
  EXPECT_EQ(pair.cameras.devices[0], byPath);
  // The file gives a bare number, but devices are kept as text, so an index and a /dev path share
  // one field.
  EXPECT_EQ(pair.cameras.devices[1], "2");
  EXPECT_EQ(pair.cameras.mode.fourcc, "MJPG");
  EXPECT_EQ(pair.cameras.mode.fps, 15);
  EXPECT_EQ(pair.cameras.mode.exposure, 150.0);
  // A control missing from the file stays without a value, which differs from an explicit 0.
  EXPECT_FALSE(pair.cameras.mode.gain.has_value());

  // A side-by-side device is 1280 wide unless the file says otherwise; each camera half of it.
  const Loaded sbs =
      load(dir.write("sbs.yml", kHeader + "layout: side_by_side\ndevice: /dev/video4\nswapped: 1\n"
                                          "right_upside_down: 0\nheight: 480\n"));
  ASSERT_TRUE(sbs.ok) << sbs.out;
  EXPECT_EQ(sbs.cameras.layout, CamerasFile::Layout::kSideBySide);
  EXPECT_EQ(sbs.cameras.devices[0], "/dev/video4");
  EXPECT_TRUE(sbs.cameras.swapped);
  EXPECT_FALSE(sbs.cameras.rightUpsideDown);
  EXPECT_EQ(sbs.cameras.mode.width, 1280);
  // The width key is the device's full frame: 1280 across two cameras leaves 640 for each.
  EXPECT_EQ(cameraImageWidth(sbs.cameras), 640);
}

TEST(CamerasFile, RefusesABadFileWithOneLineNamingTheKeyAndWhatItAccepts) {
  // The fault is only the text after the path; the prefix and the final newline are added in the
  // comparison.
  struct Case {
    const char* name;
    std::string body;
    std::string fault;
  };
  // Some cases depend on defaults. With only device_0: 1 in the file, device_1 keeps its default
  // "1" and the two clash; a body without a layout key is treated as a pair, so swapped is
  // refused. The NUL case passes its length, 24 bytes, because a plain literal would end at the
  // NUL. Forbidden bytes are expected as hexadecimal escapes, such as \x22 for a quote, so the
  // message stays on one readable line.
  const Case cases[] = {
      {"unknown layout", "layout: stacked\n",
       "layout vale \"stacked\" y debe ser pair (dos dispositivos) o side_by_side (un dispositivo "
       "con las dos imagenes lado a lado)"},
      {"odd width side by side", "layout: side_by_side\ndevice: 0\nwidth: 1279\n",
       "width vale 1279 y con layout side_by_side debe ser par: cada mitad es una camara (1280, "
       "2560, ...)"},
      {"unknown fourcc", "fourcc: MJPEG\n",
       "fourcc vale \"MJPEG\" y debe ser uno de MJPG, YUYV, YUY2, UYVY, H264, GREY, NV12, BGR3 "
       "(sin la clave: el formato por defecto del dispositivo)"},
      {"negative frame rate", "fps: -30\n",
       "fps vale -30 y debe ser un numero de 0 a 1000 (0: la velocidad por defecto del "
       "dispositivo)"},
      {"frame rate not a number", "fps: rapido\n", "fps vale \"rapido\" y debe ser un numero"},
      {"misspelt key", "exposicion: 100\n",
       "la clave exposicion no se conoce; se aceptan layout, device, device_0, device_1, "
       "swapped, fourcc, width, height, fps, exposure, gain, white_balance, focus, "
       "right_upside_down, first_image_seconds"},
      {"device that is neither index nor /dev path", "device_0: webcam\n",
       "device_0 vale \"webcam\" y debe ser un indice (0, 1, ...) o una ruta de /dev "
       "(/dev/video0, /dev/v4l/by-id/..., /dev/v4l/by-path/...)"},
      // Bytes that would not survive being written back, nor name a device.
      {"device path with an escaped tab", "device_0: \"/dev/vid\\teo0\"\n",
       "device_0 vale \"/dev/vid\\x5Cteo0\" y no puede llevar caracteres de control, comillas ni "
       "barras invertidas; se acepta un indice (0, 1, ...) o una ruta de /dev (/dev/video0, "
       "/dev/v4l/by-id/...)"},
      {"device path with a NUL byte", std::string("device_1: /dev/video1\0x\n", 24),
       "device_1 vale \"/dev/video1\\x00x\" y no puede llevar caracteres de control, comillas ni "
       "barras invertidas; se acepta un indice (0, 1, ...) o una ruta de /dev (/dev/video0, "
       "/dev/v4l/by-id/...)"},
      {"device path with a quote", "layout: side_by_side\ndevice: /dev/v\"ideo0\n",
       "device vale \"/dev/v\\x22ideo0\" y no puede llevar caracteres de control, comillas ni "
       "barras invertidas; se acepta un indice (0, 1, ...) o una ruta de /dev (/dev/video0, "
       "/dev/v4l/by-id/...)"},
      {"one device twice", "device_0: 1\n",
       "device_0 y device_1 valen los dos \"1\" y deben ser dos dispositivos distintos (un "
       "dispositivo con las dos imagenes es layout side_by_side)"},
      {"pair key in a side-by-side file", "layout: side_by_side\ndevice_1: 1\n",
       "device_1 no vale con layout side_by_side, que usa device"},
      {"swapped halves of two devices", "swapped: 1\n",
       "swapped solo vale con layout side_by_side; con dos dispositivos cambie device_0 y "
       "device_1"},
      {"switch that is not 0 or 1", "right_upside_down: yes\n",
       "right_upside_down vale \"yes\" y debe ser 0 (no) o 1 (si)"},
      {"size that is not a whole number", "height: 480.5\n",
       "height vale \"480.5\" y debe ser un numero entero"},
      {"negative manual exposure", "exposure: -1\n",
       "exposure vale -1 y debe ser 0 o mas (sin la clave: automatico)"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so no key from an earlier body remains.
    const std::string path = dir.write("Camaras.yml", kHeader + c.body);
    const Loaded loaded = load(path);
    EXPECT_FALSE(loaded.ok);
    // Comparing the entire output also proves that a bad file yields a single line and no further
    // messages.
    EXPECT_EQ(loaded.out, "ERROR en el fichero de camaras " + path + ": " + c.fault + "\n");
  }
  // Has neither the header nor a key with a colon, so it must fail as unreadable YAML before any
  // key is looked at.
  const std::string notYaml = dir.write("Camaras.yml", "layout = pair\n");
  EXPECT_EQ(load(notYaml).out, "ERROR en el fichero de camaras " + notYaml +
                                   ": no es un fichero YAML que se pueda leer (empieza por "
                                   "%YAML:1.0 y ---)\n");
}

TEST(CamerasFile, WhatIsWrittenReadsBackTheSame) {
  CamerasFile pair;
  pair.devices[0] = "/dev/v4l/by-id/usb-Cam_A-video-index0";
  pair.devices[1] = "/dev/v4l/by-id/usb-Cam_B-video-index0";
  pair.mode.fourcc = "MJPG";
  // Compared exactly after the round trip, so the writer must print enough digits for 29.97 to
  // parse back to the same double.
  pair.mode.fps = 29.97;
  pair.mode.whiteBalance = 4600;
  pair.mode.focus = 0;
  CamerasFile sbs;
  sbs.layout = CamerasFile::Layout::kSideBySide;
  sbs.devices[0] = "3";
  // The default second device is "1", but a side-by-side file has a single device key and refuses
  // device_1. The field must be empty here to equal what is read back.
  sbs.devices[1].clear();
  sbs.swapped = true;
  sbs.rightUpsideDown = false;
  sbs.mode.width = 2560;
  sbs.mode.height = 720;
  sbs.mode.exposure = 80;
  sbs.mode.gain = 4;
  sbs.firstImageSeconds = 2.5;
  ScratchDir dir;
  // The two settings differ in layout and in which controls are set, so together they cover the
  // keys of both layouts and the controls left out. A new key in the file needs a value here and a
  // comparison below, or a writer that drops it goes unnoticed.
  for (const CamerasFile& written : {pair, sbs}) {
    const Loaded loaded = load(dir.write("Camaras.yml", camerasFileText(written)));
    ASSERT_TRUE(loaded.ok) << loaded.out;
    const CamerasFile& read = loaded.cameras;
    EXPECT_EQ(read.layout, written.layout);
    EXPECT_EQ(read.devices[0], written.devices[0]);
    EXPECT_EQ(read.devices[1], written.devices[1]);
    EXPECT_EQ(read.swapped, written.swapped);
    EXPECT_EQ(read.rightUpsideDown, written.rightUpsideDown);
    EXPECT_EQ(read.mode.fourcc, written.mode.fourcc);
    EXPECT_EQ(read.mode.width, written.mode.width);
    EXPECT_EQ(read.mode.height, written.mode.height);
    EXPECT_EQ(read.mode.fps, written.mode.fps);
    EXPECT_EQ(read.mode.exposure, written.mode.exposure);
    EXPECT_EQ(read.mode.gain, written.mode.gain);
    EXPECT_EQ(read.mode.whiteBalance, written.mode.whiteBalance);
    EXPECT_EQ(read.mode.focus, written.mode.focus);
    EXPECT_EQ(read.firstImageSeconds, written.firstImageSeconds);
  }
}

}  // namespace

}  // namespace stereo
