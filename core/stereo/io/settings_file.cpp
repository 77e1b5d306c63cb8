/*
 * Reads single settings from an OpenCV storage file, keeping the file both as a parsed
 * cv::FileStorage and as raw text. SettingsFile::open fills the two, and until it succeeds the
 * lookups find nothing. A lookup scans the raw text first, with the scanner for the format OpenCV
 * reports, and falls back on the parsed node when the scan finds no value. Integers are thus
 * judged by what the file says, and integerProblem turns a bad one into a Spanish message.
 */
#include "stereo/io/settings_file.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "stereo/io/input_file.hpp"

namespace stereo {

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text ends here, since substr from npos would throw std::out_of_range.
  if (first == std::string::npos) {
    return std::string();
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool startsWith(const std::string& text, std::size_t at, const std::string& prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// The text of the element <key>...</key> directly inside the XML file's root element. Nothing when
// there is no such element or it holds other elements.
std::optional<std::string> xmlValue(const std::string& text, const std::string& key) {
  // Counts the open elements: 0 before the root, 1 directly inside it. In
  // <r><a><b>1</b></a><b>2</b></r> the first b is met at depth 2 and passed over, the second at
  // depth 1 and taken.
  int depth = 0;
  std::size_t at = text.find('<');
  while (at != std::string::npos) {
    // A comment is skipped whole, because tags inside it would upset the depth.
    if (startsWith(text, at, "<!--")) {
      const std::size_t end = text.find("-->", at);
      at = end == std::string::npos ? end : text.find('<', end);
      continue;
    }
    const std::size_t close = text.find('>', at);
    if (close == std::string::npos) {
      return std::nullopt;
    }
    const bool special = text[at + 1] == '?' || text[at + 1] == '!';
    const bool ending = text[at + 1] == '/';
    const bool selfClosing = text[close - 1] == '/';
    if (!special && !ending) {
      // The '>' found above guarantees an end to the name. Comparing the whole name keeps key
      // "fps" from matching <fps2>.
      const std::size_t nameEnd = text.find_first_of(" \t\r\n/>", at + 1);
      const bool wanted = depth == 1 && text.compare(at + 1, nameEnd - at - 1, key) == 0;
      if (wanted && selfClosing) {
        // <key/> is present but empty, which parseInteger reports as not an integer rather than as
        // missing.
        return std::string();
      }
      if (wanted) {
        // The next tag must be the key's own closing tag; a child element or a comment inside the
        // value gives nothing, and the caller turns to the parsed node.
        const std::size_t next = text.find('<', close);
        if (next == std::string::npos || !startsWith(text, next, "</" + key + ">")) {
          return std::nullopt;
        }
        return trimmed(text.substr(close + 1, next - close - 1));
      }
      if (!selfClosing) {
        ++depth;
      }
    } else if (ending) {
      --depth;
    }
    at = text.find('<', close);
  }
  return std::nullopt;
}

// The value on the line "key: value" of a top-level YAML key, without a trailing comment.
std::optional<std::string> yamlValue(const std::string& text, const std::string& key) {
  // A top-level key starts its line; found with find, since a calibration file has a hundred
  // thousand lines of map data before its last keys.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    // Rejects indented keys and the tail of a longer name, such as "fps" in "max_fps: 3".
    if (at > 0 && text[at - 1] != '\n') {
      continue;
    }
    const std::size_t lineEnd = text.find('\n', at);
    const std::string line =
        text.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
    std::size_t colon = key.size();
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) {
      ++colon;
    }
    // For key "fps", "fps_max: 3" fails at the '_' and "fps:30" for want of a space after the
    // colon.
    if (colon >= line.size() || line[colon] != ':' ||
        (colon + 1 < line.size() && !std::isspace(static_cast<unsigned char>(line[colon + 1])))) {
      continue;
    }
    std::string value = trimmed(line.substr(colon + 1));
    // The quotes stay on, so a '#' between them belongs to the value and parseInteger refuses "30"
    // written in quotes; SettingsFile::text takes them off.
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
      const std::size_t quote = value.find(value[0], 1);
      return quote == std::string::npos ? value : value.substr(0, quote + 1);
    }
    const std::size_t comment = value.find(" #");
    return trimmed(value.substr(0, comment));
  }
  return std::nullopt;
}

// A decimal whole number with an optional sign; anything else is not one.
IntegerSetting parseInteger(const std::string& written) {
  IntegerSetting setting;
  setting.written = written;
  // Holds for each early return below: empty text, a lone sign or a character that is not a digit.
  setting.state = IntegerSetting::State::kNotAnInteger;
  std::size_t at = 0;
  const bool negative = !written.empty() && written[0] == '-';
  if (!written.empty() && (written[0] == '-' || written[0] == '+')) {
    at = 1;
  }
  if (at == written.size()) {
    return setting;
  }
  std::int64_t magnitude = 0;
  bool tooLarge = false;
  for (; at < written.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(written[at]))) {
      return setting;
    }
    magnitude = magnitude * 10 + (written[at] - '0');
    // One more than INT_MAX is let through because it is the magnitude of INT_MIN: with a 32-bit
    // int, -2147483648 is accepted and 2147483648 fails the range check after the loop.
    if (magnitude > std::int64_t{INT_MAX} + 1) {
      tooLarge = true;
      // The loop goes on so that a later stray character still counts: 99999999999x is not an
      // integer, rather than out of range.
      magnitude = std::int64_t{INT_MAX} + 2;  // stays out of range without overflowing
    }
  }
  const std::int64_t number = negative ? -magnitude : magnitude;
  if (tooLarge || number < INT_MIN || number > INT_MAX) {
    setting.state = IntegerSetting::State::kOutOfRange;
    return setting;
  }
  setting.state = IntegerSetting::State::kInteger;
  setting.value = static_cast<int>(number);
  return setting;
}

// For a layout whose text is not found (JSON, flow style): what the storage reader made of it.
IntegerSetting fromNode(const cv::FileNode& node) {
  IntegerSetting setting;
  setting.state = IntegerSetting::State::kNotAnInteger;
  if (node.isInt()) {
    setting.state = IntegerSetting::State::kInteger;
    setting.value = static_cast<int>(node);
    setting.written = std::to_string(setting.value);
  } else if (node.isReal()) {
    // A real number stays kNotAnInteger; its text is kept only for the message.
    std::ostringstream real;
    real << static_cast<double>(node);
    setting.written = real.str();
  } else if (node.isString()) {
    setting.written = node.string();
  }
  return setting;
}

}  // namespace

SettingsFile::Opened SettingsFile::open(const std::string& path, std::uintmax_t mostBytes) {
  // Dropping the earlier file first means a failed open cannot leave its values to be found.
  storage_.release();
  text_.clear();
  problem_.clear();
  const InputFile input = checkInputFile(path, mostBytes);
  if (input.state == InputFile::State::kMissing) {
    problem_ = "no existe";
    return Opened::kMissing;
  }
  if (input.state == InputFile::State::kUnusable) {
    problem_ = input.problem;
    // A folder keeps the refusal it always had: not a storage file.
    std::error_code error;
    return std::filesystem::is_directory(path, error) ? Opened::kNotStorage : Opened::kUnusable;
  }
  // Tried out in a child process before storage_ opens the same file here, where a crash or an
  // endless loop would take the whole program with it.
  problem_ = storageProblem(path, storageDeadline(input.size));
  if (!problem_.empty()) {
    return Opened::kNotStorage;
  }
  // Set ahead for both failing returns below, and cleared once the text is read.
  problem_ = "OpenCV no lo lee como fichero XML o YAML";
  try {
    if (!storage_.open(path, cv::FileStorage::READ, std::string())) {
      return Opened::kNotStorage;
    }
  } catch (const cv::Exception&) {
    storage_.release();
    return Opened::kNotStorage;
  }
  // Opened at its end so that tellg gives the size. A failed tellg (-1) counts as 0, and gcount
  // cuts the text to the bytes that really arrived.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  text_.resize(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)));
  file.seekg(0);
  file.read(text_.data(), static_cast<std::streamsize>(text_.size()));
  text_.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  problem_.clear();
  return Opened::kReadable;
}

IntegerSetting SettingsFile::integer(const std::string& key) const {
  if (!storage_.isOpened()) {
    return IntegerSetting();
  }
  const cv::FileNode node = storage_[key];
  std::optional<std::string> written;
  if (storage_.getFormat() == cv::FileStorage::FORMAT_XML) {
    written = xmlValue(text_, key);
  } else if (storage_.getFormat() == cv::FileStorage::FORMAT_YAML) {
    written = yamlValue(text_, key);
  }
  // The written text wins over the node, since only parseInteger can report kOutOfRange; fromNode
  // cannot.
  if (written) {
    return parseInteger(*written);
  }
  if (node.empty()) {
    return IntegerSetting();
  }
  return fromNode(node);
}

std::optional<std::string> SettingsFile::text(const std::string& key) const {
  if (!storage_.isOpened()) {
    return std::nullopt;
  }
  std::optional<std::string> written;
  if (storage_.getFormat() == cv::FileStorage::FORMAT_XML) {
    written = xmlValue(text_, key);
  } else if (storage_.getFormat() == cv::FileStorage::FORMAT_YAML) {
    written = yamlValue(text_, key);
  }
  if (written) {
    // Only a matching pair is removed; the size check keeps a lone quote from passing as both
    // ends.
    const bool quoted = written->size() >= 2 && ((*written)[0] == '"' || (*written)[0] == '\'') &&
                        written->back() == (*written)[0];
    return quoted ? written->substr(1, written->size() - 2) : *written;
  }
  const cv::FileNode node = storage_[key];
  if (node.empty()) {
    return std::nullopt;
  }
  // A key whose node is not a string gives "", which still tells it apart from an absent key.
  return node.isString() ? node.string() : std::string();
}

std::string integerProblem(const std::string& key, const IntegerSetting& setting) {
  switch (setting.state) {
    case IntegerSetting::State::kNotAnInteger: {
      // Quoted as written, unless the file quotes it already.
      const bool quoted =
          !setting.written.empty() && (setting.written[0] == '"' || setting.written[0] == '\'');
      const std::string shown = quoted ? setting.written : "\"" + setting.written + "\"";
      return key + " vale " + shown + " y debe ser un numero entero";
    }
    case IntegerSetting::State::kOutOfRange:
      return key + " vale " + setting.written + " y esta fuera del rango de un entero (" +
             std::to_string(INT_MIN) + " a " + std::to_string(INT_MAX) + ")";
    // A missing key gives "" just as a good integer does, so a caller that requires the key has to
    // check the state itself.
    case IntegerSetting::State::kMissing:
    case IntegerSetting::State::kInteger:
      break;
  }
  return std::string();
}

}  // namespace stereo
