#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvelin::cli {

// The command line, read but not yet acted on.
struct Arguments {
    std::string command;  // empty: none given (only --help or --version make sense then)
    std::vector<std::string> operands;
    std::optional<std::string> key;
    std::optional<std::string> key_file;
    std::optional<std::string> key_length;
    std::optional<std::string> key_out;
    std::optional<std::string> password_file;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Reads argv. Options may stand anywhere after the command, as "--name VALUE" or "--name=VALUE"; "--"
// ends them. Throws CommandError (kRefused) for an unknown command or option, an option the command does
// not take, a missing value, or the wrong number of operands.
Arguments ParseArguments(int argc, char** argv);

// The help text of `command` (empty: the program's), with the exit statuses.
std::string HelpText(const std::string& command);

}  // namespace tarvelin::cli
