#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <opencv2/core.hpp>

#include "stereo/base/exit_status.hpp"

namespace stereo {

// Command lines of the programs and tools, with CLI11: one declaration of each option (name,
// description, default, accepted values) drives both the parsing and the usage that --help
// prints. Usage and messages are in Spanish.

// Exit status of a command line that cannot be used, as the parsers below return it.
constexpr int kUsageStatus = code(ExitStatus::kUsage);

// Prepares app: Spanish labels and help flag (-h, --help), and a footer printed after the
// options (files read and written, keys and mouse, exit statuses).
void describeCommandLine(CLI::App& app, const std::string& footer);

// Parses the arguments. Returns nothing when the program goes on; otherwise the status to end
// with: 0 after printing the usage (--help, -h), kUsageStatus after printing one line that names
// the argument at fault and what is accepted.
std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv);

// Numbers are read as written, like the settings files: decimal digits with an optional sign and,
// for a decimal number, a point and an exponent. Nothing else is one: no spaces, no hexadecimal
// (0x10), no inf or nan, no whole number with a leading zero (CLI11 would take 010 as octal 8),
// and no number too large for a double or too small to keep its digits (1e-400), which would
// come out as infinity or 0.
std::optional<long long> readWholeNumber(const std::string& text);
std::optional<double> readDecimalNumber(const std::string& text);

// Validators whose refusal reads "'VALUE' no vale; se acepta ...", over the readers above.
CLI::Validator wholeNumberBetween(long long lowest, long long highest);
CLI::Validator numberAtLeast(double lowest);                  // >= lowest
CLI::Validator numberBetween(double lowest, double highest);  // both ends included
// 0, or a number from lowest to highest: for a rate whose 0 means "no limit", where a tiny
// positive rate would make a wait too long to count.
CLI::Validator zeroOrNumberBetween(double lowest, double highest);

// A chessboard's inner corners, "COLSxROWS" (or COLSXROWS), as scenegen renders boards and
// stereocalib finds them: each count from kMinBoardCorners (the finder needs 3) to
// kMaxBoardCorners, and the two different, since a square board looks the same turned by 90
// degrees and its corners could not be told apart.
// What keeps a folder argument from naming a folder that is used or made, or nothing: "es un
// fichero, no una carpeta", or "es un enlace simbolico a TARGET, que no existe" (creating the
// folder would fail with "file exists", which says nothing of the dangling link). A parent that
// is missing or unusable is left to the making of the folder.
std::optional<std::string> folderArgumentProblem(const std::string& path);

constexpr int kMinBoardCorners = 3;
constexpr int kMaxBoardCorners = 100;
std::optional<cv::Size> readBoardSize(const std::string& text);  // width: columns, height: rows
CLI::Validator boardSize();
// The placeholder of a board size in every usage.
inline const char* const kBoardPlaceholder = "COLSxFILAS";

}  // namespace stereo
