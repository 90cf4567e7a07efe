/*
 * Carries the page's writes from the asking thread to the controller, and escapes text for JSON.
 * ask() queues a request and sleeps until answer() or close() fills in the result under the same
 * lock and wakes it. Once closed, the desk turns every request away.
 */
#include "tools/zqserve/web_link.h"

#include <algorithm>
#include <cstdio>

namespace zq {

namespace {

WriteAnswer notRunning() { return {503, "{\"error\": \"the run does not take writes now\"}\n"}; }

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

WriteAnswer WriteDesk::ask(const WriteRequest& request, std::chrono::milliseconds timeout) {
  // Shared with the queue: when ask() times out after answer() has taken the request, the result
  // still goes into a live object.
  auto pending = std::make_shared<Pending>(Pending{request, {}, false});
  std::unique_lock lock(mutex_);
  if (closed_) {
    return notRunning();
  }
  pending_.push_back(pending);
  if (!done_.wait_for(lock, timeout, [&pending] { return pending->answered; })) {
    std::erase(pending_, pending);
    return notRunning();
  }
  return pending->answer;
}

void WriteDesk::answer(const std::function<WriteAnswer(const WriteRequest& request)>& answer) {
  std::vector<std::shared_ptr<Pending>> taken;
  {
    const std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      return;
    }
    // The callback runs without the lock, so new requests can queue meanwhile; they wait for the
    // next call.
    taken.swap(pending_);
  }
  for (const std::shared_ptr<Pending>& pending : taken) {
    WriteAnswer result = answer(pending->request);
    const std::lock_guard lock(mutex_);
    pending->answer = std::move(result);
    pending->answered = true;
  }
  done_.notify_all();
}

void WriteDesk::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  for (const std::shared_ptr<Pending>& pending : pending_) {
    pending->answer = notRunning();
    pending->answered = true;
  }
  pending_.clear();
  done_.notify_all();
}

}  // namespace zq
