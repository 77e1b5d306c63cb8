#pragma once

#include <string>

namespace stereo {

// What is wrong with a GStreamer pipeline's text before it is handed to OpenCV, or "" when every
// element exists and the text parses. OpenCV 4.6 waits without end inside VideoCapture::open for a
// pipeline whose element is unknown, so the rig asks GStreamer's own parser first (it builds the
// elements and starts nothing). The text names each element GStreamer does not have, with the
// Debian package that brings it when it is a known one: "GStreamer no tiene el elemento pngdec
// (paquete gstreamer1.0-plugins-good)", or the parser's own complaint for a malformed text.
std::string pipelineFault(const std::string& pipeline);

// The Debian package that brings a GStreamer element, or "" for an element it does not know.
std::string elementPackage(const std::string& element);

}  // namespace stereo
