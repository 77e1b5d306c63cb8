#pragma once

#include <string>

namespace stereo {

// A word as a POSIX shell reads it back unchanged: as it is when it holds only letters, digits
// and _@%+=:,./- (and is not empty), otherwise in single quotes, each ' inside written '\''.
// For the commands the tools print for the user to run again.
std::string shellQuoted(const std::string& word);

}  // namespace stereo
