#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

// Command lines of the programs and tools, with CLI11: one declaration of each option (name,
// description, default, accepted values) drives both the parsing and the usage that --help
// prints. Usage and messages are in Spanish.

// Exit status of a command line that cannot be used.
constexpr int kUsageStatus = 2;

// Prepares app: Spanish labels and help flag (-h, --help), and a footer printed after the
// options (files read and written, keys and mouse, exit statuses).
void describeCommandLine(CLI::App& app, const std::string& footer);

// Parses the arguments. Returns nothing when the program goes on; otherwise the status to end
// with: 0 after printing the usage (--help, -h), kUsageStatus after printing one line that names
// the argument at fault and what is accepted.
std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv);

// Validators whose refusal reads "'VALUE' no vale; se acepta ...".
CLI::Validator wholeNumberBetween(long long lowest, long long highest);
CLI::Validator numberAtLeast(double lowest);                  // finite and >= lowest
CLI::Validator numberBetween(double lowest, double highest);  // finite, both ends included
