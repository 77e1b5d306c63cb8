/*
 * Runs a program's command line through CLI11 and words its errors in Spanish. parseCommandLine
 * returns no value when the program should go on, and otherwise an exit status, after printing the
 * help or one error line to standard output. The number validators refuse a value by returning a
 * text; CLI11 throws it as a ValidationError, which usageProblem prints behind "ERROR en".
 */
#include "command_line.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "program_help.hpp"

namespace {

// Default stream formatting keeps six significant digits and drops trailing zeros: 0.5 stays
// "0.5", where std::to_string would give "0.500000".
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

// Looks for the first required option that was not given, so the line can carry that option's own
// description; the general text remains for when no such option is found.
std::string missingRequired(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_required() && option->count() == 0) {
      const std::string name = option->get_name(false, true);
      return "ERROR: falta " + name + " (" + option->get_description() + ")";
    }
  }
  return "ERROR: falta una opcion obligatoria; vea --help";
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// Picks the wording by the exception's type. Kinds without a branch of their own, such as a failed
// conversion, end in the general line with CLI11's message.
std::string usageProblem(const CLI::App& app, const CLI::ParseError& error) {
  const std::string message = error.what();
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    return "ERROR en " + message;
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    return missingRequired(app);
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    return "ERROR: no se reconoce '" + joined(app.remaining()) +
           "'; las opciones que se aceptan estan en --help";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    return "ERROR: falta el valor de " + leadingName(message) + "; vea --help";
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

void describeCommandLine(CLI::App& app, const std::string& footer) {
  // CLI11 copies these defaults into an option when it is added, so this call belongs before the
  // program adds its own options. The help flag set next already falls in the group.
  app.option_defaults()->group("Opciones");
  app.set_help_flag("-h,--help", "muestra esta ayuda y termina");
  app.footer(footer);
  applyHelpLayout(app);
}

std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  // CallForHelp derives from ParseError, so it has to be caught first; in the other order, --help
  // would be reported as a usage error.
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
  // The lambda captures by copy because the validator outlives this call and its local text.
  return CLI::Validator(
      [=](std::string& value) {
        // strtoll sets errno on overflow but does not clear it on success, so a stale value would
        // refuse a good number. The end pointer catches trailing text such as "12a"; an empty
        // value needs its own test, since there end already points at the terminator.
        errno = 0;
        char* end = nullptr;
        const long long number = std::strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno != 0 || number < lowest || number > highest) {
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
        // Same scheme as wholeNumberBetween, plus isfinite: strtod accepts "nan", and both range
        // comparisons are false for it, so it would otherwise pass.
        errno = 0;
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(number) ||
            number < lowest || number > highest) {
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
        // With no upper limit here, isfinite is also what turns "inf" away.
        errno = 0;
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(number) ||
            number < lowest) {
          return refusal(value, accepted);
        }
        return std::string();
      },
      ">= " + formatNumber(lowest));
}
