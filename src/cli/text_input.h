#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvelin::cli {

// Keys and passwords handed over in files or on standard input ("-"). A wait for them (a pipe or a
// terminal with nothing yet, a FIFO whose writer has not come) ends on a stop signal, thrown as a stopped
// run (CommandError, status 128 + the signal); a file that cannot be opened or read is a RunFailed
// (kSystem) naming it: a key's as kKeyFile, a password's as kPasswordInput, standard input by an empty
// name. Input that goes on past the longest a caller can use is refused (kRefused) without being read
// further.

// What a line of input is, for the words that refuse it.
enum class InputKind { kPassword, kKey };

// The whole of `name` ("-": standard input) without its final line end ("\n" or "\r\n"); longer than
// `longest` bytes without it is refused. Standard input that is a terminal is asked for one line, after a
// prompt and with echo off, as a password is; a line the terminal may have cut short is refused.
std::string ReadKeyFile(const std::string& name, std::size_t longest);

// The first `count` lines of `name` ("-": standard input), each without its line end; fewer when the file
// has fewer. A line longer than `longest` bytes is refused. Nothing after the last line asked for is read,
// so standard input can go on with a key.
std::vector<std::string> ReadLines(const std::string& name, std::size_t count, std::size_t longest);

// A line typed on the terminal of standard input after `prompt`, with echo off; as ReadLines otherwise.
std::string AskOnTerminal(const char* prompt, std::size_t longest, InputKind kind);

// `text` without one final "\n" or "\r\n".
std::string WithoutLineEnd(std::string text);

}  // namespace tarvelin::cli
