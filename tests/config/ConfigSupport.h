#pragma once
// Small readers over what the reference host recorded, shared by the configuration tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/Blocks.h"
#include "host/Effect.h"
#include "support/BuiltModule.h"

namespace configtest {

// (code, first argument) of every callback, in order.
using Call = std::pair<int32_t, intptr_t>;
inline std::vector<Call> Calls(const std::vector<host::CallbackRecord>& records) {
  std::vector<Call> calls;
  for (const auto& r : records) calls.emplace_back(r.code, r.a);
  return calls;
}

// Code 3 with `pins`, then code 7 for pins 0 .. pins-1.
inline std::vector<Call> PublishCalls(int32_t pins) {
  std::vector<Call> calls = {{kHostOutputPinCount, pins}};
  for (int32_t k = 0; k < pins; ++k) calls.push_back({kHostSetOutputFormat, k});
  return calls;
}

inline std::vector<Call> Join(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The ids of the code-29 notifications, in order.
inline std::vector<int32_t> Notified(const std::vector<host::CallbackRecord>& records) {
  std::vector<int32_t> ids;
  for (const auto& r : records)
    if (r.code == kHostPropertyChanged) ids.push_back(static_cast<int32_t>(r.a));
  return ids;
}

// The lengths of the code-7 records, in order (empty when no pin was published).
inline std::vector<int32_t> PublishedPinLengths(const std::vector<host::CallbackRecord>& records) {
  std::vector<int32_t> lengths;
  for (const auto& r : records)
    if (r.code == kHostSetOutputFormat) lengths.push_back(r.pin.length);
  return lengths;
}

inline int32_t IntValue(host::Effect& e, int32_t id) {
  int32_t v = 0x7A7A7A7A;
  e.GetPropertyValue(id, &v);
  return v;
}

// A text property read into a buffer of its registered size (1024 covers all three).
inline std::string Text(host::Effect& e, int32_t id) {
  char buffer[1024];
  std::memset(buffer, 0x5A, sizeof buffer);
  e.GetPropertyValue(id, buffer);
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// A default effect with its construction records cleared.
inline std::unique_ptr<host::Effect> Fresh(int32_t frameSize = 1024, int32_t sampleRate = 48000) {
  auto e = testsupport::LoadBuilt(frameSize, sampleRate);
  if (e) e->ClearRecords();
  return e;
}

}  // namespace configtest
