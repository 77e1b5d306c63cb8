/*
 * Turns CLI11 parsing into a status to end with, or nothing when the program goes on, and its
 * errors into single Spanish lines on standard output. An app goes through describeCommandLine
 * before its options are added, and through parseCommandLine last. During the parse the validators
 * built here check each value with the number and board readers, which scan the whole text before
 * converting it. Readers answer a bad text with an empty optional, validators with a refusal
 * sentence, and usageProblem chooses the final line from the type of the exception.
 */
#include "stereo/cli/command_line.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "stereo/cli/program_help.hpp"

namespace stereo {

namespace {

// Compares with the ASCII digits directly, so neither the locale nor a negative char, such as a
// byte of an accented letter, can matter as with std::isdigit.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the run of digits that starts at `at`.
std::size_t digitsFrom(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && isDigit(text[end])) {
    ++end;
  }
  return end - at;
}

// Skips one sign at most: in "+-5" the scan then finds no digit and the readers refuse it.
std::size_t afterSign(const std::string& text) {
  return !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
}

// Stream formatting gives up to six significant digits and no padding: 0.5 reads "0.5", where
// std::to_string would give "0.500000".
std::string formatNumber(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string refusal(const std::string& value, const std::string& accepted) {
  return "'" + value + "' no vale; se acepta " + accepted;
}

// The option a CLI11 message starts with ("--out: ..."), or "".
std::string leadingName(const std::string& message) {
  const std::size_t colon = message.find(':');
  return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

std::string missingRequired(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    // The first required option without a value, in the order of declaration, is the one named.
    // The fallback below serves when CLI11 misses something that is not an option of this app
    // itself, such as a subcommand.
    if (option->get_required() && option->count() == 0) {
      const std::string name = option->get_name(false, true);
      return "ERROR: falta " + name + " (" + option->get_description() + ")";
    }
  }
  return "ERROR: falta una opcion obligatoria; vea --help";
}

// The arguments CLI11 could not place, the first unknown option first: in "--fps 3 DIR" the 3
// fills the folder's place and DIR is left over, but the fault is --fps.
std::string unplacedProblem(const std::vector<std::string>& remaining) {
  std::string first = remaining.empty() ? std::string() : remaining.front();
  for (const std::string& word : remaining) {
    // A word that reads as a negative number, like "-5", is a stray value and not an unknown
    // option, and so is a lone "-". When no word looks like an option, the first leftover is
    // named.
    if (word.size() > 1 && word[0] == '-' && !readDecimalNumber(word)) {
      first = word;
      break;
    }
  }
  return "ERROR: no se reconoce '" + first + "'; las opciones que se aceptan estan en --help";
}

// An option given more than once where it takes one value.
std::optional<std::string> repeatedProblem(const CLI::App& app, const std::string& name) {
  const CLI::Option* option = app.get_option_no_throw(name);
  // Below two uses the mismatch is not a repetition, and usageProblem then reports a missing
  // value.
  if (option == nullptr || option->count() < 2) {
    return std::nullopt;
  }
  return "ERROR: " + name + " se da " + std::to_string(option->count()) +
         " veces; se acepta una sola vez";
}

std::string usageProblem(const CLI::App& app, const CLI::ParseError& error) {
  const std::string message = error.what();
  // CLI11 already starts a validation message with the option's name, so the line reads "ERROR en
  // --fps: 'x' no vale; ...".
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    return "ERROR en " + message;
  }
  // CLI11 checks the required options before the unknown ones; a mistyped option is the fault
  // that explains the missing one.
  if (!app.remaining().empty() && (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
                                   dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr)) {
    return unplacedProblem(app.remaining());
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    return missingRequired(app);
  }
  // CLI11 throws this same type for too many values and for too few, so the option's count has to
  // tell the two apart.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const std::string name = leadingName(message);
    if (const auto repeated = repeatedProblem(app, name)) {
      return *repeated;
    }
    return "ERROR: falta el valor de " + name + "; vea --help";
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    return "ERROR: opciones incompatibles (" + message + "); vea --help";
  }
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    return "ERROR: falta una opcion que acompana a otra (" + message + "); vea --help";
  }
  return "ERROR en la linea de ordenes: " + message + "; vea --help";
}

}  // namespace

std::optional<long long> readWholeNumber(const std::string& text) {
  const std::size_t start = afterSign(text);
  const std::size_t digits = digitsFrom(text, start);
  // A leading zero is refused rather than read: CLI11 would take "010" as octal 8.
  if (digits == 0 || start + digits != text.size() || (digits > 1 && text[start] == '0')) {
    return std::nullopt;
  }
  // strtoll sets errno on overflow but never clears it, so an earlier failure would otherwise
  // refuse a good number. On overflow it returns the nearest limit, which must not pass as the
  // value typed.
  errno = 0;
  const long long number = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0) {
    return std::nullopt;
  }
  return number;
}

// Walks the text part by part, with `at` on the next unread character. In "-1.5e3" it goes from 1
// after the sign to 2 after the whole part, 4 after the fraction and 6, the full length, after the
// exponent. "5." and ".5" are both accepted, but "." has no digits and is refused.
std::optional<double> readDecimalNumber(const std::string& text) {
  std::size_t at = afterSign(text);
  const std::size_t whole = digitsFrom(text, at);
  at += whole;
  std::size_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    fraction = digitsFrom(text, at + 1);
    at += 1 + fraction;
  }
  if (whole + fraction == 0) {
    return std::nullopt;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    // With "1e", at + 1 equals the size, for which substr gives an empty string instead of
    // throwing; no exponent digits are found and the text is refused.
    const std::size_t exponentStart = at + 1 + afterSign(text.substr(at + 1));
    const std::size_t exponent = digitsFrom(text, exponentStart);
    if (exponent == 0) {
      return std::nullopt;
    }
    at = exponentStart + exponent;
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  errno = 0;
  const double number = std::strtod(text.c_str(), nullptr);
  // ERANGE: too large (infinite) or too small to keep its digits (denormal or 0).
  if (errno != 0 || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

void describeCommandLine(CLI::App& app, const std::string& footer) {
  // CLI11 copies these defaults into an option when it is created, so this must run before the
  // program adds its own; the help flag, set next, gets the group too.
  app.option_defaults()->group("Opciones");
  app.set_help_flag("-h,--help", "muestra esta ayuda y termina");
  app.footer(footer);
  applyHelpLayout(app);
}

std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::ParseError& error) {
    std::cout << usageProblem(app, error) << std::endl;
    return kUsageStatus;
  }
  return std::nullopt;
}

CLI::Validator wholeNumberBetween(long long lowest, long long highest) {
  const std::string accepted =
      "un entero entre " + std::to_string(lowest) + " y " + std::to_string(highest);
  // CLI11 takes an empty string as acceptance and any other as the refusal. The lambda copies the
  // limits and the text, since it runs after this function has returned.
  return CLI::Validator(
      [=](std::string& value) {
        const std::optional<long long> number = readWholeNumber(value);
        if (!number || *number < lowest || *number > highest) {
          return refusal(value, accepted);
        }
        return std::string();
      },
      "[" + std::to_string(lowest) + ".." + std::to_string(highest) + "]");
}

CLI::Validator numberBetween(double lowest, double highest) {
  const std::string accepted =
      "un numero entre " + formatNumber(lowest) + " y " + formatNumber(highest);
  return CLI::Validator(
      [=](std::string& value) {
        const std::optional<double> number = readDecimalNumber(value);
        // The comparison uses the exact limits, both included, not their formatted text.
        if (!number || *number < lowest || *number > highest) {
          return refusal(value, accepted);
        }
        return std::string();
      },
      "[" + formatNumber(lowest) + ".." + formatNumber(highest) + "]");
}

CLI::Validator numberAtLeast(double lowest) {
  const std::string accepted = "un numero desde " + formatNumber(lowest);
  return CLI::Validator(
      [=](std::string& value) {
        const std::optional<double> number = readDecimalNumber(value);
        if (!number || *number < lowest) {
          return refusal(value, accepted);
        }
        return std::string();
      },
      ">= " + formatNumber(lowest));
}

CLI::Validator zeroOrNumberBetween(double lowest, double highest) {
  const std::string accepted =
      "0 o un numero entre " + formatNumber(lowest) + " y " + formatNumber(highest);
  return CLI::Validator(
      [=](std::string& value) {
        const std::optional<double> number = readDecimalNumber(value);
        // Zero is let through before the range is looked at: with limits 0.1 and 60, "0" passes
        // and "0.05" is refused.
        if (!number || (*number != 0.0 && (*number < lowest || *number > highest))) {
          return refusal(value, accepted);
        }
        return std::string();
      },
      "[0, " + formatNumber(lowest) + ".." + formatNumber(highest) + "]");
}

std::optional<cv::Size> readBoardSize(const std::string& text) {
  // Splits at the first cross only, so "9x6x2" leaves "6x2" as the rows, which is no whole number.
  // "9x6" gives a cv::Size of width 9 and height 6.
  const std::size_t cross = text.find_first_of("xX");
  if (cross == std::string::npos) {
    return std::nullopt;
  }
  const std::string colsText = text.substr(0, cross);
  const std::string rowsText = text.substr(cross + 1);
  const auto corners = [](const std::string& digits) -> std::optional<int> {
    // Digits only: a sign or a space is not part of a count of corners.
    if (digits.empty() || !isDigit(digits[0])) {
      return std::nullopt;
    }
    const std::optional<long long> count = readWholeNumber(digits);
    if (!count || *count < kMinBoardCorners || *count > kMaxBoardCorners) {
      return std::nullopt;
    }
    // The limits were checked on the long long, so the narrowing loses nothing.
    return static_cast<int>(*count);
  };
  const std::optional<int> cols = corners(colsText);
  const std::optional<int> rows = corners(rowsText);
  if (!cols || !rows || *cols == *rows) {
    return std::nullopt;
  }
  return cv::Size(*cols, *rows);
}

CLI::Validator boardSize() {
  const std::string accepted =
      std::string(kBoardPlaceholder) + " de esquinas interiores, distintas y cada una entre " +
      std::to_string(kMinBoardCorners) + " y " + std::to_string(kMaxBoardCorners) + " (p. ej. 9x6)";
  // Only checks: the option keeps its text, and readBoardSize has to be called again to get the
  // size.
  return CLI::Validator(
      [=](std::string& value) {
        return readBoardSize(value) ? std::string() : refusal(value, accepted);
      },
      "");
}

std::optional<std::string> folderArgumentProblem(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // symlink_status looks at the link itself and status at what it leads to; a link whose target
  // does not exist can only be told by asking both. The error_code overloads report failures
  // without throwing.
  const fs::file_status itself = fs::symlink_status(path, error);
  if (fs::is_symlink(itself) && !fs::exists(fs::status(path, error))) {
    return "es un enlace simbolico a " + fs::read_symlink(path, error).string() + ", que no existe";
  }
  const fs::file_status target = fs::status(path, error);
  // A path that does not exist passes, since the folder may still be made.
  if (fs::exists(target) && !fs::is_directory(target)) {
    return std::string("es un fichero, no una carpeta");
  }
  return std::nullopt;
}

}  // namespace stereo
