#include "colorpick/picking_windows.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "colorpick/color_bounds.hpp"
#include "colorpick/options.hpp"
#include "stereo/base/exit_status.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/io/file_hint.hpp"
#include "stereo/ui/display_check.hpp"
#include "stereo/ui/slider.hpp"
#include "stereo/ui/status_bar.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

namespace {

const char* const kColorWindow = "Color";
const char* const kLimitsWindow = "Limites";
const char* const kLeftMaskWindow = "MascaraIzq";
const char* const kRightMaskWindow = "MascaraDcha";

constexpr int kEscapeKey = 27;
constexpr int kSaveKey = 's';
constexpr int kSaveKeyWithCapsLock = 'S';
constexpr int kPauseKey = ' ';
constexpr int kTurnMs = 30;

// Passing pixels are drawn half their own colour, half this one: a green that no red object is
// mistaken for. The rectangle being dragged is outlined in yellow.
const cv::Scalar kTint(0, 255, 0);
const cv::Scalar kDragOutline(0, 255, 255);

// The rectangle dragged in "Color", filled in by the mouse callback while waitKey runs.
struct Drag {
  bool pressed = false;
  cv::Point from;
  cv::Point to;
  bool released = false;  // a finished drag waits to be used
};

void followMouse(int event, int x, int y, int flags, void* data) {
  Drag& drag = *static_cast<Drag*>(data);
  if (event == cv::EVENT_LBUTTONDOWN) {
    drag = Drag{true, cv::Point(x, y), cv::Point(x, y), false};
  } else if (event == cv::EVENT_MOUSEMOVE && drag.pressed &&
             (flags & cv::EVENT_FLAG_LBUTTON) != 0) {
    drag.to = cv::Point(x, y);
  } else if (event == cv::EVENT_LBUTTONUP && drag.pressed) {
    drag.to = cv::Point(x, y);
    drag.pressed = false;
    drag.released = true;
  }
}

// The pixels from the press to the release, both included, that lie in the image.
cv::Rect draggedRectangle(const Drag& drag, cv::Size image) {
  const cv::Point low(std::min(drag.from.x, drag.to.x), std::min(drag.from.y, drag.to.y));
  const cv::Point high(std::max(drag.from.x, drag.to.x), std::max(drag.from.y, drag.to.y));
  return cv::Rect(low, high + cv::Point(1, 1)) & cv::Rect(cv::Point(0, 0), image);
}

std::string rectangleText(const cv::Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

struct Slider {
  const char* name;
  int ColorFilter::*bound;
  int max;
};

// H runs to 180, the end of the hue circle; OpenCV's 8-bit hue stops at 179, so at the top the
// two select the same pixels.
std::vector<Slider> slidersFor(bool hsv) {
  if (hsv) {
    return {{"H min", &ColorFilter::lH, 180}, {"H max", &ColorFilter::hH, 180},
            {"S min", &ColorFilter::lS, 255}, {"S max", &ColorFilter::hS, 255},
            {"V min", &ColorFilter::lV, 255}, {"V max", &ColorFilter::hV, 255}};
  }
  return {{"B min", &ColorFilter::lB, 255}, {"B max", &ColorFilter::hB, 255},
          {"G min", &ColorFilter::lG, 255}, {"G max", &ColorFilter::hG, 255},
          {"R min", &ColorFilter::lR, 255}, {"R max", &ColorFilter::hR, 255}};
}

// The six sliders of the filter's mode, each writing into its bound of the filter. Sliders cannot
// be taken out of a window, so a change of mode makes the window anew.
class LimitSliders {
 public:
  explicit LimitSliders(ColorFilter& filter) : filter_(filter) {}

  void show() {
    if (shown_ && shownHsv_ == filter_.modeHSV) {
      follow();
      return;
    }
    if (shown_) {
      cv::destroyWindow(kLimitsWindow);
    }
    // Making a slider may call its callback at position 0: the bounds are kept aside meanwhile.
    const ColorFilter start = filter_;
    // Only sliders, without a toolbar, and wide enough that one level is over a pixel of travel.
    cv::namedWindow(kLimitsWindow, cv::WINDOW_NORMAL | cv::WINDOW_GUI_NORMAL);
    cv::resizeWindow(kLimitsWindow, 500, 230);
    for (const Slider& slider : slidersFor(filter_.modeHSV)) {
      bindSlider(slider.name, kLimitsWindow, filter_.*slider.bound, slider.max);
    }
    filter_ = start;
    shown_ = true;
    shownHsv_ = filter_.modeHSV;
    follow();
  }

 private:
  // Puts the sliders where the filter's bounds are; the callbacks store the same values back.
  void follow() {
    const ColorFilter target = filter_;
    for (const Slider& slider : slidersFor(filter_.modeHSV)) {
      cv::setTrackbarPos(slider.name, kLimitsWindow, target.*slider.bound);
    }
    filter_ = target;
  }

  ColorFilter& filter_;
  bool shown_ = false;
  bool shownHsv_ = false;
};

std::string percentText(double share) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f %%", 100.0 * share);
  return text;
}

void showMask(const char* window, const cv::Mat& image, const ColorFilter& used,
              const char* camera) {
  const cv::Mat mask = cleanedMask(image, used);
  cv::imshow(window, mask);
  showStatus({window},
             "La mascara cubre el " + percentText(maskShare(mask)) + " de la imagen " + camera);
}

// What the status bar of "Color" adds to the bounds: the selectivity over the last dragged
// rectangle, a pause, and the line that waits for a second s.
struct TurnNotes {
  std::optional<cv::Rect> region;  // the rectangle the bounds came from, if any
  bool paused = false;
  std::string pending;  // "" or the warning that waits for a second s
};

// The bounds' selectivity over the region of the left image, when there is a region.
std::optional<Selectivity> selectivityNow(const StereoFrame& frame, const ColorFilter& filter,
                                          const std::optional<cv::Rect>& region) {
  if (!region) {
    return std::nullopt;
  }
  return selectivityAgainstBackground(frame.frameIzdaRect, asProgramsReadIt(filter), *region);
}

void showTurn(const StereoFrame& frame, const ColorFilter& filter, const Drag& drag,
              const TurnNotes& notes) {
  // Exactly what a program would do with these bounds written to the file.
  const ColorFilter used = asProgramsReadIt(filter);
  const cv::Mat& left = frame.frameIzdaRect;
  const cv::Mat passing = thresholdColor(left, used);
  cv::Mat view = left.clone();
  cv::Mat blended;
  cv::addWeighted(left, 0.5, cv::Mat(left.size(), left.type(), kTint), 0.5, 0.0, blended);
  blended.copyTo(view, passing);
  if (drag.pressed) {
    cv::rectangle(view, draggedRectangle(drag, left.size()), kDragOutline, 1);
  }
  cv::imshow(kColorWindow, view);
  // The status bar is one line cut at the window's width: what asks for attention comes first.
  std::string status = notes.paused ? "EN PAUSA (Espacio sigue) | " : "";
  std::string selectivityText;
  if (const auto selectivity = selectivityNow(frame, filter, notes.region)) {
    selectivityText = " | cubren " + describeSelectivity(*selectivity);
    if (notes.pending.empty() && selectivity->coversBackground()) {
      status += "AVISO: " + backgroundWarning(*selectivity) + " | ";
    }
  }
  if (!notes.pending.empty()) {
    status += notes.pending + " | ";
  }
  status += describeBounds(used);
  if (used.modeHSV != filter.modeHSV) {
    status += " (con H, S y V a 0 los programas usan los limites BGR)";
  }
  status += selectivityText;
  status += " | arrastre sobre el objeto; s guarda, Espacio detiene o sigue, Esc termina";
  showStatus({kColorWindow}, status);
  showMask(kLeftMaskWindow, left, used, "izquierda");
  showMask(kRightMaskWindow, frame.frameDchaRect, used, "derecha");
}

// New bounds from the dragged rectangle of the image shown; false when it holds no rectangle.
bool pickFromDrag(const Drag& drag, const cv::Mat& shown, ColorFilter& filter) {
  const cv::Rect region = draggedRectangle(drag, shown.size());
  if (drag.from == drag.to || region.area() == 0) {
    std::cout << "Un clic no marca ninguna region: arrastre con el boton izquierdo sobre el objeto"
              << std::endl;
    return false;
  }
  const PickedBounds picked = pickBounds(shown, region);
  if (picked.hueWraps) {
    std::cout << kHueWrapsNotice << std::endl;
  }
  if (picked.colourless) {
    std::cout << kColourlessNotice << std::endl;
  }
  filter = picked.filter;
  const Selectivity selectivity =
      selectivityAgainstBackground(shown, asProgramsReadIt(filter), region);
  std::cout << "Rectangulo " << rectangleText(region) << ": " << describeBounds(filter)
            << "; cubren " << describeSelectivity(selectivity) << std::endl;
  if (selectivity.coversBackground()) {
    std::cout << backgroundWarning(selectivity) << std::endl;
  }
  return true;
}

void saveBounds(const ColorFilter& filter, const std::string& outPath, ColorFilter& saved) {
  const std::string failure = writeBounds(filter, outPath);
  if (failure.empty()) {
    saved = filter;
    std::cout << "Limites guardados en " << outPath << " (" << describeBounds(filter) << ")"
              << std::endl;
  } else {
    std::cout << "ERROR al escribir " << outPath << ": " << failure
              << "; el fichero anterior sigue como estaba" << std::endl;
  }
}

// The image windows keep Qt's full frame, whose status bar shows the bounds and the masks' shares.
void makeImageWindows() {
  cv::namedWindow(kColorWindow, cv::WINDOW_AUTOSIZE);
  cv::namedWindow(kLeftMaskWindow, cv::WINDOW_AUTOSIZE);
  cv::namedWindow(kRightMaskWindow, cv::WINDOW_AUTOSIZE);
}

// The calibration and the colour file the windowed mode starts from, each checked before any
// camera or window. Returns the status to end with, the loader having printed why, or nothing.
std::optional<int> loadPickingInputs(const std::string& outPath, StereoCalibration& calibration,
                                     ColorFilter& filter) {
  // Files are only opened when they exist: OpenCV reports a file it cannot open on standard
  // error, besides the line the loaders print.
  std::error_code ignored;
  if (!std::filesystem::exists(kCalibrationFile, ignored)) {
    return toolRefusal(calibrationMissing(kCalibrationFile));
  }
  if (!passed(loadCalibration(calibration))) {
    return code(ExitStatus::kInputRefused);
  }
  // Without a file the bounds start all 0, as the programs read them.
  if (std::filesystem::exists(outPath, ignored) && !passed(loadColorFilter(filter, outPath))) {
    return code(ExitStatus::kInputRefused);
  }
  return std::nullopt;
}

// What the windowed mode works on from one turn to the next.
struct PickingSession {
  PickingSession(StereoRig& rig, const StereoCalibration& calibration, const std::string& outPath)
      : rig(rig), calibration(calibration), outPath(outPath) {}
  StereoRig& rig;
  const StereoCalibration& calibration;
  const std::string& outPath;
  StereoFrame frame;
  ColorFilter filter;
  ColorFilter saved;  // what the file holds (all 0 when there is none)
  Drag drag;
  TurnNotes notes;
  bool camerasDeliver = true;
  // The bounds a first s was refused for: a second s saves them while they stay the same.
  std::optional<ColorFilter> warnedFor;
};

void useFinishedDrag(PickingSession& session, LimitSliders& sliders) {
  if (!session.drag.released) {
    return;
  }
  // The rectangle was drawn on the image still shown, before the next pair replaces it.
  session.drag.released = false;
  if (pickFromDrag(session.drag, session.frame.frameIzdaRect, session.filter)) {
    session.notes.region = draggedRectangle(session.drag, session.frame.frameIzdaRect.size());
    sliders.show();
  }
}

// A first s on bounds that cover the background only warns; a second one saves them.
void saveOnRequest(PickingSession& session) {
  const auto selectivity = selectivityNow(session.frame, session.filter, session.notes.region);
  if (selectivity && selectivity->coversBackground() && !session.warnedFor) {
    session.warnedFor = session.filter;
    session.notes.pending = backgroundWarning(*selectivity) + "; pulse s otra vez para guardarlos";
    std::cout << session.notes.pending << std::endl;
  } else {
    session.warnedFor.reset();
    session.notes.pending.clear();
    saveBounds(session.filter, session.outPath, session.saved);
  }
}

// The next pair, unless paused or the cameras ended (the last pair then stays).
void takeNextPair(PickingSession& session) {
  if (!session.camerasDeliver || session.notes.paused) {
    return;
  }
  StereoFrame next;
  if (passed(session.rig.acquire(session.calibration, next))) {
    session.frame = next;
  } else {
    session.camerasDeliver = false;
    std::cout << "Las camaras no dan mas imagenes: se sigue con el ultimo par" << std::endl;
  }
}

// Turns until Esc: the drag, the keys, the next pair and the windows.
void pickUntilEscape(PickingSession& session, LimitSliders& sliders) {
  showTurn(session.frame, session.filter, session.drag, session.notes);
  while (true) {
    const int key = cv::waitKey(kTurnMs);
    useFinishedDrag(session, sliders);
    if (session.warnedFor && !sameBounds(*session.warnedFor, session.filter)) {
      session.warnedFor.reset();
      session.notes.pending.clear();
    }
    if (key == kSaveKey || key == kSaveKeyWithCapsLock) {
      saveOnRequest(session);
    }
    if (key == kPauseKey) {
      session.notes.paused = !session.notes.paused;
      std::cout << (session.notes.paused ? "Imagen detenida: Espacio la reanuda"
                                         : "Imagen en vivo de nuevo")
                << std::endl;
    }
    if (key == kEscapeKey) {
      return;
    }
    takeNextPair(session);
    showTurn(session.frame, session.filter, session.drag, session.notes);
  }
}

}  // namespace

int runPickingWindows(const std::string& outPath) {
  if (const Checked display =
          checkDisplay("colorpick", "use --image y --rect para elegir los limites sin ventanas");
      !display) {
    return toolRefusal(display.refusal());
  }
  StereoCalibration calibration;
  StereoRig rig;
  PickingSession session(rig, calibration, outPath);
  if (const auto status = loadPickingInputs(outPath, calibration, session.filter)) {
    return *status;
  }
  session.saved = session.filter;
  // Whatever keeps the first pair from coming, the cameras are an input colorpick cannot use.
  if (!openRig(rig, 0, 1) || !passed(rig.acquire(calibration, session.frame))) {
    return code(ExitStatus::kInputRefused);
  }
  makeImageWindows();
  LimitSliders sliders(session.filter);
  sliders.show();
  const cv::Size leftSize = session.frame.frameIzdaRect.size();
  placeWindows({{kColorWindow, leftSize},
                {kLimitsWindow, cv::Size(500, 230)},
                {kLeftMaskWindow, leftSize},
                {kRightMaskWindow, session.frame.frameDchaRect.size()}});
  cv::setMouseCallback(kColorWindow, followMouse, &session.drag);
  pickUntilEscape(session, sliders);
  rig.release();
  if (!sameBounds(session.filter, session.saved)) {
    std::cout << "Los limites cambiaron y no se guardaron: no se ha escrito " << outPath
              << std::endl;
  }
  return 0;
}

}  // namespace stereo
