#pragma once
// The test probe: the one door through which white-box tests reach the effect's and the bank's private
// parts (the module declares sbz::TestProbe a friend and never defines it). Only tests include this.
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
  static double*& lowpassTaps(PlugIn& p) { return p.lowpassTaps; }
  static double*& highpassTaps(PlugIn& p) { return p.highpassTaps; }
  static int32_t GetBandCount(const PlugIn& p) { return p.GetBandCount(); }
  static int32_t ComputeBankDelay(const PlugIn& p) { return p.ComputeBankDelay(); }
  static bool IsBadLength(const PlugIn& p, int32_t length) { return p.IsBadLength(length); }
  static void FillPrototypeTaps(PlugIn& p) { p.FillPrototypeTaps(); }

  // The rebuild a property change performs, under the test's control (so an allocation sweep can fail
  // exactly its calls): bank torn down, settings stored, tap arrays made anew, bank rebuilt. The host is
  // told nothing; outputPinCount is stored as PublishOutputPins would.
  static void Rebuild(PlugIn& p, int32_t tree, int32_t stages, int32_t filter, int32_t length, bool serial) {
    p.bank.DestroyBank();
    p.ReleaseTaps();
    p.treeStructure = tree;
    p.stageCount = stages;
    p.filterType = filter;
    p.tapCount = TapCountFor(filter);
    p.inputLength = length;
    p.badLength = p.IsBadLength(length);
    p.serialOutput = serial ? 1 : 0;
    p.MakeTaps();
    p.RebuildBank();
    p.bankDelay = p.ComputeBankDelay();
    p.outputPinCount = p.GetBandCount();
  }
  // The bank rebuilt for the current settings, through the effect's one rebuild path.
  static void RebuildBank(PlugIn& p) { p.RebuildBank(); }

  // --- the bank ---
  static Bank& bank(PlugIn& p) { return p.bank; }
  static const StageEntry* stageTable(const PlugIn& p) { return p.bank.stageTable; }
  static double*** workBuffers(const PlugIn& p) { return p.bank.workBuffers; }
  static bool complete(const PlugIn& p) { return p.bank.complete_; }
};

}  // namespace sbz
