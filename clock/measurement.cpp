#include "measurement.h"

#include "time_text.h"

std::u16string DifferenceText(EpochMs offsetMs) {
  // Negate in unsigned arithmetic: the magnitude of -2^63 has no signed value.
  const auto bits = static_cast<std::uint64_t>(offsetMs);
  const std::uint64_t magnitude = offsetMs < 0 ? std::uint64_t{0} - bits : bits;
  return DecimalText(magnitude) + DIFFERENCE_UNIT_SUFFIX;
}

void MeasureOffset(DialogOps& dialog, const std::function<EpochMs()>& now,
                   const std::function<std::int64_t()>& monotonicNow, const TimeQuery& fetchServerTime,
                   const std::function<void()>& prepareQuery) {
  // What the query needs that does not depend on the reading (the client,
  // its trusted roots) is made first: waiting for it after the reading would
  // count as offset.
  if (prepareQuery) prepareQuery();
  // The clock is read once, before the query; the query's own duration is
  // part of the offset shown. The clock update corrects from the anchor
  // instead: the reference tied to the monotonic moment the service stamped
  // it, which holds even after the computer's clock has been stepped.
  const EpochMs local = now();
  std::int64_t stampedAt = monotonicNow();
  const EpochMs reference = fetchServerTime(stampedAt);
  if (reference <= 0) {
    dialog.ShowMessageBox(MSG_CONNECTION_FAILED, MessageIcon::Error);
    dialog.EndDialog(kDialogResultFailed);
    return;
  }

  // Wraps in two's complement rather than overflowing (no undefined behaviour).
  const auto offsetMs = static_cast<EpochMs>(static_cast<std::uint64_t>(reference) - static_cast<std::uint64_t>(local));
  dialog.StoreOffset(offsetMs, TimeAnchor{reference, stampedAt});
  dialog.SetControlText(DialogControl::Difference, DifferenceText(offsetMs));
  dialog.SetControlText(DialogControl::SystemTime, WidenAscii(FormatEpochMs(local, DISPLAY_PATTERN)));
  dialog.SetControlText(DialogControl::WorldTime, WidenAscii(FormatEpochMs(reference, DISPLAY_PATTERN)));
  dialog.SetControlText(DialogControl::Apply, APPLY_CAPTION);
  dialog.EnableApply();
}
