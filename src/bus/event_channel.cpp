#include "bus/event_channel.h"

#include <vector>

namespace ostrel::bus {

int EventChannel::add_sink(Sink sink) {
  const int id = next_id_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void EventChannel::remove_sink(int id) { sinks_.erase(id); }

int EventChannel::listen(std::string name, Listener listener) {
  const int id = next_id_++;
  listeners_.emplace(id, std::make_pair(std::move(name), std::move(listener)));
  return id;
}

void EventChannel::unlisten(int id) { listeners_.erase(id); }

void EventChannel::emit(std::string name, Json payload) {
  runner_.post_to_main(
      [this, name = std::move(name), payload = std::move(payload)] { deliver(name, payload); });
}

void EventChannel::deliver(const std::string& name, const Json& payload) {
  const std::string text = to_json_text(payload);
  // Copies: a sink or listener may add or remove entries while being called.
  std::vector<Sink> sinks;
  sinks.reserve(sinks_.size());
  for (const auto& [id, sink] : sinks_) sinks.push_back(sink);
  for (const auto& sink : sinks) sink(name, text);

  std::vector<Listener> matching;
  for (const auto& [id, entry] : listeners_) {
    if (entry.first == name) matching.push_back(entry.second);
  }
  for (const auto& listener : matching) listener(payload);
}

}  // namespace ostrel::bus
