/*
 * Delivers samples asynchronously: ReadSample posts one request, a worker thread reads the backend
 * and hands the result to the callback. The worker starts with the first accepted request, and a
 * media type must have been set before that. The mutex in the shared state guards the request and
 * release flags. Release cancels a blocked read and ends the worker.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mf/mf.h"

namespace mf {

extern std::atomic<int64_t> g_live_readers;
extern std::atomic<int64_t> g_callbacks_running;
extern std::atomic<int64_t> g_callbacks_done;

struct SourceReader::State {
  // Not owned. The worker calls it, so it must stay valid until the worker has finished.
  SourceReaderCallback* callback = nullptr;
  std::unique_ptr<StreamBackend> backend;
  std::mutex mutex;
  std::condition_variable wake;
  bool pending = false;
  bool released = false;
  bool type_set = false;
  std::thread worker;
  std::thread::id worker_id;

  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return pending || released; });
        if (released) break;
      }
      // Read without the lock, so that Release can take the mutex and cancel a read that is
      // blocking.
      StreamBackend::Result r = backend->Read();
      {
        std::lock_guard lock(mutex);
        // A request discarded by Release() gets no callback.
        if (released) break;
        // Cleared before the callback, so the callback itself can call ReadSample for the next
        // sample. The running count rises under the same lock, so a Release that follows already
        // sees this callback counted.
        pending = false;
        g_callbacks_running.fetch_add(1);
      }
      callback->OnReadSample(r.status, 0, r.flags, r.time_100ns, r.sample.get());
      // Done goes up before running goes down, so a finished callback is never missing from both
      // counters.
      g_callbacks_done.fetch_add(1);
      g_callbacks_running.fetch_sub(1);
    }
    g_live_readers.fetch_sub(1);
  }
};

SourceReader::SourceReader(std::shared_ptr<MediaSource> source, SourceReaderCallback* callback)
    : source_(std::move(source)), state_(std::make_shared<State>()) {
  state_->callback = callback;
}

SourceReader::~SourceReader() { Release(); }

HRESULT SourceReader::GetNativeMediaType(uint32_t stream, uint32_t index, std::shared_ptr<MediaType>* type) {
  if (!type) return kPointer;
  if (stream == kFirstVideoStream) stream = 0;
  std::vector<std::shared_ptr<MediaType>> types;
  HRESULT hr = source_->GetNativeTypes(stream, &types);
  if (Failed(hr)) return hr;
  if (index >= types.size()) return kNoMoreTypes;
  *type = types[index];
  return kOk;
}

HRESULT SourceReader::SetCurrentMediaType(uint32_t stream, const MediaType& type) {
  if (stream != 0 && stream != kFirstVideoStream) return kInvalidArg;
  std::lock_guard lock(state_->mutex);
  if (state_->released) return kShutdown;
  HRESULT hr = state_->backend->SetType(type);
  if (Succeeded(hr)) state_->type_set = true;
  return hr;
}

HRESULT SourceReader::ReadSample(uint32_t stream, uint32_t /*flags*/) {
  if (stream != 0 && stream != kFirstVideoStream) return kInvalidArg;
  std::lock_guard lock(state_->mutex);
  if (state_->released) return kShutdown;
  if (!state_->type_set) return kInvalidRequest;
  // One request may be outstanding; a second one is refused, not queued.
  if (state_->pending) return kInvalidRequest;
  state_->pending = true;
  if (!state_->worker.joinable()) {
    g_live_readers.fetch_add(1);
    // The thread holds its own reference to the state, which keeps it alive after a detach even if
    // the reader is destroyed.
    state_->worker = std::thread([s = state_] { s->Run(); });
    state_->worker_id = state_->worker.get_id();
  }
  state_->wake.notify_one();
  return kOk;
}

void SourceReader::Release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    // Dropping the request here and testing released again after the read is what keeps a late
    // result from reaching the callback.
    state_->pending = false;
  }
  state_->wake.notify_all();
  if (state_->backend) state_->backend->Cancel();
  // No worker was started, or an earlier Release already joined or detached it, so repeated calls
  // are harmless.
  if (!state_->worker.joinable()) return;
  // A thread cannot join itself, so a release from within the callback detaches instead.
  if (std::this_thread::get_id() == state_->worker_id) {
    // Released from inside its own callback: nothing follows once the callback returns.
    state_->worker.detach();
  } else {
    state_->worker.join();
  }
}

HRESULT MFCreateSourceReaderFromMediaSource(const std::shared_ptr<MediaSource>& source,
                                           SourceReaderCallback* callback,
                                           std::shared_ptr<SourceReader>* reader) {
  if (!source || !callback || !reader) return kPointer;
  std::unique_ptr<StreamBackend> backend;
  HRESULT hr = source->OpenStream(0, &backend);
  if (Failed(hr)) return hr;
  std::shared_ptr<SourceReader> r(new SourceReader(source, callback));
  r->state_->backend = std::move(backend);
  *reader = std::move(r);
  return kOk;
}

}  // namespace mf
