/*
 * Answers 0 at once without waiting, whatever arguments it gets.
 */
#pragma once
namespace bench {
class PanelPeer {
 public:
  int waitForRecords(int, unsigned) { return 0; }
};
}
