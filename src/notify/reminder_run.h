#pragma once
// The daily member work of one tick: the card-type change job, then the birthday, insurance and
// maintenance runs. A run fills its template for each selected member, decodes name and number,
// and hands the text to the SMS gateway; it stops at its first failed send, and the next run
// still starts. Rows without a usable telephone (empty or "0") are skipped. Pending user-interface
// events are processed between rows.

#include <cstdint>
#include <string>

namespace ab {

class ScheduleService;
class SmsGateway;
class Ui;

// Replaces every occurrence of `placeholder` (ASCII, compared without regard to letter case) in
// GBK `text`; the text put in is not scanned again.
std::string ReplaceIgnoringCase(const std::string& text, const std::string& placeholder,
                                const std::string& value);

// What one day's work did.
struct DailyWorkResult {
  int32_t cards_moved = 0;  // cards the card-type change job selected for a move
  int32_t birthday_texts = 0;
  int32_t insurance_texts = 0;
  int32_t maintenance_texts = 0;
  bool send_failed = false;  // a run stopped at a text the gateway refused
};

class ReminderRuns {
 public:
  ReminderRuns(Ui& ui, SmsGateway& gateway, ScheduleService& schedule);

  // Each returns the number of texts the gateway took.
  int32_t BirthdayRun();
  int32_t InsuranceRun();
  int32_t MaintenanceRun();
  // The card-type change job, then the three runs. Errors of the job, of a selection or of a
  // date that cannot be converted end the work at that point and reach the caller; done() then
  // tells what had been done.
  DailyWorkResult DailyWork();
  // The work of the last DailyWork so far (complete when it returned).
  const DailyWorkResult& done() const { return done_; }

 private:
  enum class Kind { kBirthday, kInsurance, kMaintenance };
  // Counts into `sent` as the texts go out, so that a run that raises still leaves its count.
  void Run(Kind kind, int32_t& sent);

  Ui& ui_;
  SmsGateway& gateway_;
  ScheduleService& schedule_;
  DailyWorkResult done_;
};

}  // namespace ab
