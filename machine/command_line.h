// The machine's command line as a person meets it: the checks behind its
// options, each refusing with a message that names the value and what is
// allowed; the help text, fitted to 80 columns; and every parse error as
// one "machine: ..." line. options.cpp declares the options themselves.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace d7e {

// The width every help text fits.
constexpr size_t kHelpWidth = 80;

// A whole number from min to max, e.g. "a whole number of MiB from 1 to 3072".
CLI::Validator whole_number(const std::string &unit, uint64_t min, uint64_t max);
// A number (fractions allowed) more than 0.
CLI::Validator more_than_zero(const std::string &unit);
// One of the given words; what names them when there are too many to list
// ("a kernel fault (d7e-machine faults lists them)").
CLI::Validator one_of(std::vector<std::string> words, const std::string &what = "");
// A size in bytes of at least min, written as a number of bytes or with a
// unit (K, KiB, M, MiB, G, GiB, all of 1024); turned into the number.
CLI::Validator byte_size(uint64_t min);
// Text that parses as --keys text.
CLI::Validator key_text();

// The help of the whole machine: its commands, the options of run and
// boot (from app, in the order declared, each option's type name and
// description), and the exit codes.
std::string help_text(const CLI::App &run, const std::string &exit_codes);

// A parse error as the one line the machine prints for it.
std::string error_line(const CLI::ParseError &error, const CLI::App &app);

// "d7e-machine VERSION (Unicorn X.Y.Z)".
std::string version_text();

}  // namespace d7e
