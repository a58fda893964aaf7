#include "cli/commands.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "cli/outcome.h"
#include "cli/text_input.h"
#include "core/archive/archive_format.h"
#include "core/cipher/bit_key.h"
#include "core/cipher/key_drawing.h"
#include "core/cipher/key_length.h"
#include "core/io/byte_file.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"

namespace tarvelin::cli {
namespace {

constexpr const char* kDefaultKeyLength = "6";

[[noreturn]] void Refuse(const std::string& message) { throw CommandError(kRefused, message); }
[[noreturn]] void Fail(const std::string& message) { throw CommandError(kRunFailed, message); }

// Names are taken as the screens take a typed path: UTF-8 converted exactly, or not at all.
std::string FileName(const std::string& word) {
    const auto name = FileNameFromEdit(word);
    if (!name) Refuse(word + ": имя нельзя точно перевести в кодировку имён файлов системы");
    return *name;
}

// A run from `source` into `destination` must not empty its own source, under whatever two names.
RunNames NamesOrRefuse(const std::string& source, const std::string& destination) {
    const auto names = NamesForRun(source, destination);
    if (!names) Refuse(source + " и " + destination + ": это один и тот же файл");
    FileName(source);
    FileName(destination);
    return *names;
}

// Only regular files are read: anything else is refused before a file is touched. Returns the size.
std::uint64_t CheckSource(const std::string& word, const std::string& name) {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) Fail(word + ": " + g_strerror(errno));
    if (!S_ISREG(info.st_mode))
        Refuse(word + ": " +
               (S_ISDIR(info.st_mode) ? "это каталог" : "не обычный файл (FIFO или устройство)") +
               ", читаются только обычные файлы");
    return static_cast<std::uint64_t>(info.st_size);
}

FileDescriptor OpenNamed(const std::string& word, const std::string& name) {
    try {
        return OpenSource(name);
    } catch (const RunFailed& e) {
        Fail(word + ": " + e.what());
    }
}

// `source`: the descriptor the run reads, which the new file must not be.
FileDescriptor CreateNamed(const std::string& word, const std::string& name, int source) {
    try {
        return CreateDestination(name, source);
    } catch (const RunFailed& e) {
        Fail(word + ": не создать: " + e.what());
    }
}

// Runs the work of one pass. A stop ends the command with 128 + the signal, a failure with kRunFailed;
// `what` names the pass and `left` says what its destination holds then.
template <typename Work>
void RunPass(const std::string& what, const std::string& left, Work work) {
    try {
        work();
    } catch (const SpuriousMarker&) {
        Fail(what + ": зашифрованные байты образовали бы метку конца архива; " + left);
    } catch (const RunStopped&) {
        ThrowStopped(what + "; " + left);
    } catch (const RunFailed& e) {
        Fail(what + ": " + e.what() + "; " + left);
    }
}

std::int32_t FileKeyLength(const std::optional<std::string>& text) {
    const std::string given = text.value_or(kDefaultKeyLength);
    const std::int32_t length = KeyLengthFromText(given);
    // A key of one character changes nothing, and none is drawn for 0 or less.
    if (length < 2 || length > kLongestKey)
        Refuse("длина ключа «" + given + "» не годится: нужно число от 2 до " + std::to_string(kLongestKey));
    return length;
}

// As on the encrypt-archive screen, any length is brought into the archive's range.
std::int32_t ArchiveKeyLengthOf(const std::optional<std::string>& text) {
    return ArchiveKeyLength(KeyLengthFromText(text.value_or(kDefaultKeyLength)));
}

// The key as the decrypt screens take it, byte for byte.
std::string TypedKey(const Arguments& arguments) {
    const std::string key = arguments.key ? *arguments.key : ReadKeyFile(*arguments.key_file);
    if (key.empty()) Refuse("ключ пуст: ни один бит не получит знака ключа");
    return key;
}

void PrintOut(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        Fail(std::string("стандартный вывод: ") + g_strerror(errno));
}

// encrypt and decrypt: one pass of the cipher from a file into a new one.
void FilePass(const Arguments& arguments, Progress& progress, bool encrypt) {
    const std::string& source_word = arguments.operands[0];
    const std::string& destination_word = arguments.operands[1];
    const RunNames names = NamesOrRefuse(source_word, destination_word);
    const std::int32_t length = encrypt ? FileKeyLength(arguments.key_length) : 0;
    std::string key = encrypt ? std::string() : TypedKey(arguments);
    const std::uint64_t size = CheckSource(source_word, *names.source);

    FileDescriptor source = OpenNamed(source_word, *names.source);
    FileDescriptor destination = CreateNamed(destination_word, *names.destination, source.Get());
    RunPass((encrypt ? "шифрование " : "расшифровка ") + source_word + " в " + destination_word,
            destination_word + " хранит начало результата", [&] {
                if (encrypt) key = DrawRunKey(length, ClockSeed(), ProgramGenerator());
                BitKeyPass(source.Get(), destination.Get(), BitKeyMask(key), progress.Step(size));
                // The key is given only for a result that is on the disk.
                SyncToStorage(destination.Get());
                source.CloseAfterReading();
                destination.Close();
            });
    progress.Erase();
    if (encrypt) PrintOut(key + "\n");
}

void Pack(const Arguments& arguments, Progress& progress) {
    const std::string& archive_word = arguments.operands[0];
    const std::vector<std::string> words(arguments.operands.begin() + 1, arguments.operands.end());
    const std::int32_t length = ArchiveKeyLengthOf(arguments.key_length);
    std::vector<std::string> names;
    for (const std::string& word : words) names.push_back(*NamesOrRefuse(word, archive_word).source);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < words.size(); ++i) total += CheckSource(words[i], names[i]);

    const std::string key = DrawRunKey(length, ClockSeed(), ProgramGenerator());
    const BitKeyMask mask(key);
    // The first source is opened before the archive is created, so one that cannot be read leaves an
    // existing file of the archive's name as it was.
    FileDescriptor first = OpenNamed(words[0], names[0]);
    FileDescriptor archive = CreateNamed(archive_word, FileName(archive_word), first.Get());
    std::uint64_t archive_size = 0;
    std::uint64_t done = 0;
    std::size_t members = 0;
    try {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string left =
                "архив " + archive_word + " хранит целыми первые файлы: " + std::to_string(members);
            // An empty file has no chunk before which a stop is seen.
            if (StopSignal() != 0) ThrowStopped(left);
            // A name that reaches the archive only now that it exists: it would be read while written.
            if (i > 0 && SameFile(archive.Get(), names[i]))
                Refuse(words[i] + ": это сам архив " + archive_word);
            FileDescriptor source = i == 0 ? std::move(first) : OpenNamed(words[i], names[i]);
            RunPass("файл " + words[i] + " в архив " + archive_word, left, [&] {
                const std::uint64_t before = archive_size;
                archive_size =
                    AppendMember(source.Get(), archive.Get(), archive_size, mask, progress.Step(total, done));
                SyncToStorage(archive.Get());
                source.CloseAfterReading();
                done += archive_size - before - kEndMarker.size();
            });
            ++members;
        }
        RunPass("архив " + archive_word, "его файлы записаны", [&] { archive.Close(); });
    } catch (const CommandError& e) {
        if (members == 0) throw;
        // The members written whole stay readable: their key is what the user needs now.
        progress.Erase();
        PrintOut(key + "\n");
        throw CommandError(e.Status(), std::string(e.what()) + "; ключ к ним выведен");
    }
    progress.Erase();
    PrintOut(key + "\n");
}

EndTable Scan(const std::string& word, const std::string& name, Progress& progress) {
    const std::uint64_t size = CheckSource(word, name);
    EndTable ends;
    RunPass("чтение архива " + word, "ничего не записано", [&] {
        FileDescriptor archive = OpenSource(name);
        ends = ScanArchive(archive.Get(), progress.Step(size));
        archive.CloseAfterReading();
    });
    if (MemberCount(ends) == 0) Fail(word + ": архив не найден: в файле нет ни одной метки конца");
    return ends;
}

void Unpack(const Arguments& arguments, Progress& progress) {
    const std::string& archive_word = arguments.operands[0];
    const std::vector<std::string> words(arguments.operands.begin() + 1, arguments.operands.end());
    const std::string key = TypedKey(arguments);
    std::vector<std::string> outputs;
    for (const std::string& word : words) outputs.push_back(*NamesOrRefuse(archive_word, word).destination);
    // A member written over an earlier one of this pass would lose it.
    for (std::size_t i = 0; i < words.size(); ++i)
        for (std::size_t j = i + 1; j < words.size(); ++j)
            if (words[i] == words[j] || SameFile(outputs[i], outputs[j]))
                Refuse(words[i] + " и " + words[j] +
                       ": это один и тот же файл, а каждому файлу архива нужен свой");

    const std::string archive_name = FileName(archive_word);
    const EndTable ends = Scan(archive_word, archive_name, progress);
    const std::size_t count = MemberCount(ends);
    const std::size_t wanted = std::min(count, outputs.size());
    std::uint64_t total = 0;
    for (std::size_t member = 1; member <= wanted; ++member) total += MemberLength(ends, member);

    ArchiveReader reader(OpenNamed(archive_word, archive_name));
    const BitKeyMask mask(key);
    std::vector<FileIdentity> written;
    std::uint64_t done = 0;
    for (std::size_t member = 1; member <= wanted; ++member) {
        const std::string& word = words[member - 1];
        const std::string what = "файл " + std::to_string(member) + " архива " + archive_word + " в " + word;
        if (StopSignal() != 0) ThrowStopped(what + "; не начат");
        const auto existing = IdentityOf(outputs[member - 1]);
        if (existing && std::find(written.begin(), written.end(), *existing) != written.end())
            Refuse(word + ": в этот файл уже записан файл архива");
        FileDescriptor output = CreateNamed(word, outputs[member - 1], reader.Descriptor());
        const std::uint64_t length = MemberLength(ends, member);
        RunPass(what, word + " хранит начало файла", [&] {
            reader.ExtractMember(length, member >= count, output.Get(), mask, progress.Step(total, done));
            SyncToStorage(output.Get());
            written.push_back(IdentityOf(output.Get()));
            output.Close();
        });
        done += length;
    }
    progress.Erase();
    if (outputs.size() < count)
        std::fprintf(stderr, "tarvelin-cli: извлечено файлов: %zu из %zu; в архиве осталось: %zu\n", wanted,
                     count, count - wanted);
    if (outputs.size() > count) {
        std::string unused;
        for (std::size_t i = count; i < words.size(); ++i) unused += " " + words[i];
        Fail("в архиве " + archive_word + " файлов всего " + std::to_string(count) +
             "; не использованы имена:" + unused);
    }
}

void List(const Arguments& arguments, Progress& progress) {
    const std::string& word = arguments.operands[0];
    const EndTable ends = Scan(word, FileName(word), progress);
    progress.Erase();
    std::string table;
    for (std::size_t member = 1; member <= MemberCount(ends); ++member)
        table += std::to_string(member) + "\t" + std::to_string(MemberLength(ends, member)) + "\n";
    PrintOut(table);
}

}  // namespace

void RunCommand(const Arguments& arguments, Progress& progress) {
    const std::string& command = arguments.command;
    if (command == "encrypt" || command == "decrypt") FilePass(arguments, progress, command == "encrypt");
    if (command == "pack") Pack(arguments, progress);
    if (command == "unpack") Unpack(arguments, progress);
    if (command == "list") List(arguments, progress);
}

}  // namespace tarvelin::cli
