#pragma once
// A load or save of the front end run on a thread of its own.

#include <functional>
#include <thread>

namespace trovane {

class TImagingIO;

// One load or save of a TImagingIO run on a thread of its own. The worker adds itself to its
// owner's list when made, runs the operation, and on its end removes itself from the list and
// frees itself; the owner waits for its list to empty before it is destroyed. An exception of
// the operation sets the owner's abort flag and goes no further.
class TPxIOThread {
public:
    // Starts at once; the object belongs to the thread from here on.
    static void Start(TImagingIO& Owner, std::function<void()> Operation);

    // The id of the running thread (set under the owner's lock before the operation runs).
    std::thread::id ThreadId() const { return m_thread_id; }

private:
    TPxIOThread(TImagingIO& Owner, std::function<void()> Operation);
    void Execute();

    TImagingIO& m_owner;
    std::function<void()> m_operation;
    std::thread::id m_thread_id;
};

}  // namespace trovane
