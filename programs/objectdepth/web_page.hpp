#pragma once

// The page objectdepth serves at / (see web_view.hpp): HTML with its own style and script and
// nothing from elsewhere, since a rig is often offline.

namespace stereo {

const char* webPage();

}  // namespace stereo
