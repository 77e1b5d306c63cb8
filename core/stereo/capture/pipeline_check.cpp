/*
 * Has GStreamer parse and build a pipeline's text, drops what was built, and gives back a Spanish
 * sentence with the fault, or an empty string. pipelineFault starts GStreamer and parses with a
 * context; when the parser reports an unknown element, missingElements reads the names out of that
 * context and elementPackage looks up the Debian package for each.
 */
#include "stereo/capture/pipeline_check.hpp"

#include <gst/gst.h>

#include <utility>

namespace stereo {

namespace {

// The elements the documented replays and tests use, by the package that brings them.
constexpr std::pair<const char*, const char*> kPackages[] = {
    {"multifilesrc", "gstreamer1.0-plugins-good"},
    {"pngdec", "gstreamer1.0-plugins-good"},
    {"jpegdec", "gstreamer1.0-plugins-good"},
    {"v4l2src", "gstreamer1.0-plugins-good"},
    {"qtdemux", "gstreamer1.0-plugins-good"},
    {"matroskademux", "gstreamer1.0-plugins-good"},
    {"avidemux", "gstreamer1.0-plugins-good"},
    {"rtpjitterbuffer", "gstreamer1.0-plugins-good"},
    {"udpsrc", "gstreamer1.0-plugins-good"},
    {"videotestsrc", "gstreamer1.0-plugins-base"},
    {"videoconvert", "gstreamer1.0-plugins-base"},
    {"videoscale", "gstreamer1.0-plugins-base"},
    {"videorate", "gstreamer1.0-plugins-base"},
    {"appsink", "gstreamer1.0-plugins-base"},
    {"decodebin", "gstreamer1.0-plugins-base"},
    {"h264parse", "gstreamer1.0-plugins-bad"},
    {"avdec_h264", "gstreamer1.0-libav"},
    {"identity", "libgstreamer1.0-0"},
    {"funnel", "libgstreamer1.0-0"},
    {"queue", "libgstreamer1.0-0"},
    {"filesrc", "libgstreamer1.0-0"},
    {"capsfilter", "libgstreamer1.0-0"},
};

std::string missingElements(GstParseContext* context) {
  gchar** missing = gst_parse_context_get_missing_elements(context);
  std::string text;
  for (gchar** name = missing; name != nullptr && *name != nullptr; ++name) {
    const std::string element = *name;
    const std::string package = elementPackage(element);
    // Two missing elements share one sentence: "GStreamer no tiene el elemento pngdec (paquete
    // gstreamer1.0-plugins-good); ni el elemento X (gst-inspect-1.0, ...)", where X is not in the
    // table.
    text +=
        (text.empty() ? "GStreamer no tiene el elemento " : "; ni el elemento ") + element +
        (package.empty()
             ? std::string(" (gst-inspect-1.0, del paquete gstreamer1.0-tools, lista los que hay)")
             : " (paquete " + package + ")");
  }
  // The array and its strings belong to the caller; g_strfreev accepts the null given when no
  // element is missing.
  g_strfreev(missing);
  return text;
}

}  // namespace

std::string elementPackage(const std::string& element) {
  for (const auto& [name, package] : kPackages) {
    if (element == name) {
      return package;
    }
  }
  return std::string();
}

std::string pipelineFault(const std::string& pipeline) {
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    const std::string text =
        std::string("GStreamer no arranca: ") + (error != nullptr ? error->message : "sin motivo");
    g_clear_error(&error);
    return text;
  }
  GstParseContext* context = gst_parse_context_new();
  GstElement* built = gst_parse_launch_full(pipeline.c_str(), context, GST_PARSE_FLAG_NONE, &error);
  std::string fault;
  if (error != nullptr) {
    fault = error->code == GST_PARSE_ERROR_NO_SUCH_ELEMENT
                ? missingElements(context)
                : std::string("GStreamer no acepta la tuberia: ") + error->message;
    // An empty string means the pipeline is fine, so an error for which the context lists no names
    // must still leave a text here.
    if (fault.empty()) {
      fault = std::string("GStreamer no acepta la tuberia: ") + error->message;
    }
    g_clear_error(&error);
  }
  // The parser may return an element along with an error, so this does not depend on the branch
  // above.
  if (built != nullptr) {
    gst_object_unref(built);
  }
  gst_parse_context_free(context);
  return fault;
}

}  // namespace stereo
