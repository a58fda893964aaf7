#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvelin::cli {

// The command line, read but not yet acted on. File names, keys and lengths are the bytes given.
struct Arguments {
    std::string command;  // empty: none given (only --help or --version make sense then)
    std::vector<std::string> operands;
    std::optional<std::string> key;
    std::optional<std::string> key_file;
    std::optional<std::string> key_length;
    std::optional<std::string> key_out;
    std::optional<std::string> password_input;  // the file holding the password typed to get in
                                                // (--password-file); not the password record
    std::optional<std::string> password_record;
    std::optional<std::string> into;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Reads argv with GLib's option parser: options anywhere, long ("--key-file FILE", "--key-file=FILE")
// and short ("-K FILE", "-qK FILE"); "--" ends them. -h and -V win over everything else on the line
// (help is of the command they follow). Throws CommandError (kRefused), naming the word, for an unknown
// command or option, an option the command does not take, a missing value or one that looks like an
// option, and the wrong number of operands.
Arguments ParseArguments(int argc, char** argv);

// The help text of `command` (empty: the program's), with the exit statuses.
std::string HelpText(const std::string& command);

}  // namespace tarvelin::cli
