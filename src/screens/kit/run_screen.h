#pragma once

#include <gtkmm.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "screens/kit/run_progress.h"
#include "screens/kit/screen.h"

namespace tarvelin {

// A working screen: a password step first (`Label2`, `Label3`, the box `Edit1`, its "Ok" `Button1`), a
// status field `Edit6` for the state words (the box has the focus whenever the screen opens on that step), a
// Back button `Button2`, and runs over files that a Stop button ends before their next chunk.
class RunScreen : public Screen {
public:
    RunScreen(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

protected:
    // The gate: checks the text of `Edit1` against the password record, read anew. On a match hides the
    // password step, shows `reveal` in this order, puts the focus into its first field and returns true. When
    // the password record cannot be read the field `word_field` gets `word`, and the gate stays closed.
    // `handler` names the caller in the log.
    bool PassGate(const char* handler, std::initializer_list<const char*> reveal, const char* word_field,
                  const char* word);

    // Inside a run's catch block: logs what was caught, shows `word` in the status field, hides `stop`
    // (when there is one) and shows Back. `handler` names the caller in the log.
    void EndRunFailed(const char* handler, const char* word, Gtk::Widget* stop);

    // Sets a state word in the status field, clearing any progress shown there.
    void SetState(const char* word);
    // The reads, writes and flushes of a run over `total` bytes, done on a worker thread while the window
    // goes on answering; returns what `work` returned, rethrows what it threw. `work` gets a run control
    // whose Stop is EXITPROCESS and whose progress the status field shows. Nothing in `work` touches a
    // control or a member of the screen: the caller assigns what it returns.
    template <typename Work>
    auto InWorker(std::uint64_t total, Work&& work) {
        return RunInWorker(*status_, EXITPROCESS, total, std::forward<Work>(work));
    }

    // "Копировать": the text of `field` onto the clipboard, where it outlives the program, and the word
    // "Скопировано в буфер обмена" in the status field.
    void CopyToClipboard(const char* field);

    // Stop flag: set by Stop, cleared when a run starts, tested before every chunk by the run's worker.
    std::atomic<std::int32_t> EXITPROCESS{0};

private:
    Gtk::Entry* status_;
};

}  // namespace tarvelin
