/*
 * Runs operations on detached threads and keeps the unfinished ones in a list guarded by the
 * owner's m_thread_lock. HandOverToIOThread decides whether an operation gets a worker, Start
 * lists and launches it, and Execute runs it and takes it off the list. A detached thread cannot
 * be joined, so WaitForIOThreads polls the list until it is empty.
 */
#include "io/io_thread.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "io/imaging_io.h"

namespace trovane {

TPxIOThread::TPxIOThread(TImagingIO& Owner, std::function<void()> Operation)
    : m_owner(Owner), m_operation(std::move(Operation)) {}

void TPxIOThread::Start(TImagingIO& Owner, std::function<void()> Operation) {
    auto* worker = new TPxIOThread(Owner, std::move(Operation));
    {
        std::lock_guard lock(Owner.m_thread_lock);
        // Listed before the thread exists, so a wait begun right after Start cannot miss a worker
        // that has not run yet.
        Owner.m_io_threads.push_back(worker);
    }
    try {
        std::thread([worker] { worker->Execute(); }).detach();
    } catch (...) {
        // No thread to be had: the operation does not run, and says so.
        {
            std::lock_guard lock(Owner.m_thread_lock);
            auto& list = Owner.m_io_threads;
            list.erase(std::remove(list.begin(), list.end(), worker), list.end());
        }
        delete worker;
        Owner.SetAbortFlag(true);
    }
}

void TPxIOThread::Execute() {
    {
        std::lock_guard lock(m_owner.m_thread_lock);
        m_thread_id = std::this_thread::get_id();
    }
    try {
        m_operation();
    } catch (...) {
        std::fputs("Exception in TPxIOThread\n", stderr);
        m_owner.SetAbortFlag(true);
    }
    m_operation = nullptr;  // whatever it holds goes while the owner still exists
    {
        std::lock_guard lock(m_owner.m_thread_lock);
        auto& list = m_owner.m_io_threads;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // The owner may be gone from here on.
    delete this;
}

// ---- The component's side ----

bool TImagingIO::IsOwnIOThread() const {
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard lock(m_thread_lock);
    for (const TPxIOThread* t : m_io_threads)
        if (t->ThreadId() == me) return true;
    return false;
}

// False leaves the operation unrun, also for calls from a worker. True comes back even when no
// thread could be started; the abort flag is then set.
bool TImagingIO::HandOverToIOThread(std::function<void()> Operation) {
    if (OwnsWorkBitmap() || !Asynchronous || IsOwnIOThread()) return false;
    TPxIOThread::Start(*this, std::move(Operation));
    return true;
}

// Never returns on a worker thread, whose own entry stays listed until its operation ends.
void TImagingIO::WaitForIOThreads(bool SetAbort) {
    for (;;) {
        {
            std::lock_guard lock(m_thread_lock);
            // Repeated on each pass, so a flag cleared meanwhile is set again.
            if (SetAbort) SetAbortFlag(true);
            if (m_io_threads.empty()) return;
        }
        std::this_thread::yield();
    }
}

int TImagingIO::IOThreadCount() const {
    std::lock_guard lock(m_thread_lock);
    return static_cast<int>(m_io_threads.size());
}

}  // namespace trovane
