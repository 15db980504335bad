#pragma once
// The test probe: the one door through which white-box tests reach the effect's and the bank's private
// parts (the module declares sbz::TestProbe a friend and never defines it). Only tests include this.
#include <cstddef>
#include <vector>

#include "PlugIn/Algorithms/Multirate/PlugIn.h"

namespace sbz {

class TestProbe {
 public:
  // --- the effect's settings and state ---
  static int32_t& treeStructure(PlugIn& p) { return p.treeStructure; }
  static int32_t& stageCount(PlugIn& p) { return p.stageCount; }
  static int32_t& filterType(PlugIn& p) { return p.filterType; }
  static int32_t& tapCount(PlugIn& p) { return p.tapCount; }
  static int32_t& inputLength(PlugIn& p) { return p.inputLength; }
  static int32_t& outputPinCount(PlugIn& p) { return p.outputPinCount; }
  static int32_t bankDelay(const PlugIn& p) { return p.bankDelay; }
  static bool running(const PlugIn& p) { return p.running; }
  static bool badLength(const PlugIn& p) { return p.badLength; }
  static int32_t GetBandCount(const PlugIn& p) { return p.GetBandCount(); }
  static int32_t ComputeBankDelay(const PlugIn& p) { return p.ComputeBankDelay(); }
  static bool IsBadLength(const PlugIn& p, int32_t length) { return p.IsBadLength(length); }

  // The rebuild a prototype change performs, under the test's control (so an allocation sweep can fail
  // exactly its calls): settings stored, then the effect's Rebuild of a new prototype (tap arrays made
  // anew, bank rebuilt, delay computed). The host is told nothing; outputPinCount is stored as PublishOutputPins
  // would.
  static void Rebuild(PlugIn& p, int32_t tree, int32_t stages, int32_t filter, int32_t length, bool serial) {
    p.treeStructure = tree;
    p.stageCount = stages;
    p.filterType = filter;
    p.tapCount = TapCountFor(filter);
    p.inputLength = length;
    p.badLength = p.IsBadLength(length);
    p.bank.SetSerial(serial ? 1 : 0);
    p.Rebuild(PlugIn::Taps::kRemake);
    p.outputPinCount = p.GetBandCount();
  }
  // The bank rebuilt for the current settings, through the effect's one rebuild path.
  static void RebuildBank(PlugIn& p) { p.Rebuild(PlugIn::Taps::kKeep); }

  // Where each member the host contract lists sits in the object: bytes from the object's start, by name.
  struct Member {
    const char* name;
    std::size_t offset;
  };
  static std::vector<Member> Members(const PlugIn& p) {
    const char* base = reinterpret_cast<const char*>(&p);
    auto at = [base](const char* name, const void* member) {
      return Member{name, static_cast<std::size_t>(static_cast<const char*>(member) - base)};
    };
    return {at("frameSize", &p.frameSize),         at("sampleRate", &p.sampleRate),
            at("outputPinCount", &p.outputPinCount), at("treeStructure", &p.treeStructure),
            at("stageCount", &p.stageCount),       at("tapCount", &p.tapCount),
            at("inputLength", &p.inputLength),     at("filterType", &p.filterType),
            at("bankDelay", &p.bankDelay),         at("choiceValues", &p.choiceValues),
            at("running", &p.running),             at("badLength", &p.badLength),
            at("workBuffers", &p.bank.workBuffers), at("lowpassTaps", &p.bank.lowpassTaps),
            at("highpassTaps", &p.bank.highpassTaps), at("serialOutput", &p.bank.serialOutput),
            at("stageTable", &p.bank.stageTable)};
  }

  // --- the bank ---
  static Bank& bank(PlugIn& p) { return p.bank; }
  static const StageEntry* stageTable(const PlugIn& p) { return p.bank.stageTable; }
  static double*** workBuffers(const PlugIn& p) { return p.bank.workBuffers; }
  static bool complete(const PlugIn& p) { return p.bank.complete_; }
  // The bank's prototype pair, and a fill of the arrays held without making them anew.
  static double*& lowpassTaps(Bank& b) { return b.lowpassTaps; }
  static double*& highpassTaps(Bank& b) { return b.highpassTaps; }
  static void FillTaps(Bank& b, int32_t filterType) { b.FillTaps(filterType); }
  static const StageEntry* stageTable(const Bank& b) { return b.stageTable; }
};

}  // namespace sbz
