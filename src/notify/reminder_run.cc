/*
 * Fills SMS templates for birthday, insurance and maintenance reminders and sends them through the
 * gateway. Each run asks the schedule service for its rows and template, then substitutes the
 * placeholders its kind supports with case-insensitive, GBK-aware replacement. It counts each
 * accepted text into a counter owned by the caller. DailyWork runs the card-type change job and
 * then the three runs, writing straight into done_ so partial progress survives an exception.
 */
#include "notify/reminder_run.h"

#include "codec/contact_number.h"
#include "diag/operator_context.h"
#include "notify/schedule_service.h"
#include "notify/sms_gateway.h"
#include "platform/datetime.h"
#include "platform/gbk.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace ab {
namespace {

// A date column read as text, written back as the short date, with the long time when the value
// has a time of day.
std::string DateText(const db::Query& row, const char* column) {
  DateTime value = StrToDateTime(row.AsString(column));
  return DateTimeToStr(value);
}

}  // namespace

std::string ReplaceIgnoringCase(const std::string& text, const std::string& placeholder,
                                const std::string& value) {
  // An empty placeholder would match at every position without advancing i, so the text is
  // returned unchanged.
  if (placeholder.empty()) return text;
  // Matching runs on lowered copies while the output copies from the original, so unmatched
  // letters keep their case: "[MEMBER]" matches "[Member]" in "Dear [Member]".
  std::string lowered = LowerCase(text);
  std::string needle = LowerCase(placeholder);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (lowered.compare(i, needle.size(), needle) == 0) {
      out += value;
      i += needle.size();
      continue;
    }
    // Step over whole GBK characters, so that a trail byte never starts a match.
    size_t step = GbkCharLength(text, i);
    out.append(text, i, step);
    i += step;
  }
  return out;
}

ReminderRuns::ReminderRuns(Ui& ui, SmsGateway& gateway, ScheduleService& schedule)
    : ui_(ui), gateway_(gateway), schedule_(schedule) {}

// The single runs count into a local, but a failed send still sets done_.send_failed.
int32_t ReminderRuns::BirthdayRun() {
  int32_t sent = 0;
  Run(Kind::kBirthday, sent);
  return sent;
}
int32_t ReminderRuns::InsuranceRun() {
  int32_t sent = 0;
  Run(Kind::kInsurance, sent);
  return sent;
}
int32_t ReminderRuns::MaintenanceRun() {
  int32_t sent = 0;
  Run(Kind::kMaintenance, sent);
  return sent;
}

DailyWorkResult ReminderRuns::DailyWork() {
  // Reset first, so that done() after an exception shows only this call's progress.
  done_ = DailyWorkResult{};
  done_.cards_moved = schedule_.autoChangeCardTypes();
  Run(Kind::kBirthday, done_.birthday_texts);
  Run(Kind::kInsurance, done_.insurance_texts);
  Run(Kind::kMaintenance, done_.maintenance_texts);
  // The insurance selection is not sent a second time with only the member placeholders filled:
  // that would send every insurance-due customer a text with unfilled placeholders.
  return done_;
}

void ReminderRuns::Run(Kind kind, int32_t& sent) {
  std::string message_template;
  std::unique_ptr<db::Query> rows;
  switch (kind) {
    case Kind::kBirthday:
      rows = schedule_.SelectBirthdays(message_template);
      break;
    case Kind::kInsurance:
      rows = schedule_.SelectInsuranceDue(message_template);
      break;
    case Kind::kMaintenance:
      rows = schedule_.SelectMaintenanceDue(message_template);
      break;
  }
  // A null selection means the run is switched off, leaving the counter at 0.
  if (!rows) return;  // switched off
  const std::string woman = gbk("女");
  // Events are processed in the loop step, so they also run after a skipped row.
  for (; !rows->Eof(); rows->Next(), ui_.ProcessPendingEvents()) {
    std::string telephone = rows->AsString("telephone");
    if (telephone.empty() || telephone == "0") continue;
    std::string name = DecodeName(rows->AsString("realName"), contactNumberEncoding);
    std::string sex = rows->AsString("sex");
    std::string text = message_template;
    text = ReplaceIgnoringCase(text, "[MEMBER]", name);
    // Uses the first title when sex equals the woman text, otherwise the second, including for an
    // empty sex.
    text = ReplaceIgnoringCase(text, "[SEX]", sex == woman ? gbk("女士") : gbk("先生"));
    std::string brand, car_no, company, category, due;
    if (kind == Kind::kInsurance) {
      brand = rows->AsString("brand");
      car_no = rows->AsString("carNo");
      company = rows->AsString("ICCompany");
      category = rows->AsString("ICCategory");
      due = DateText(*rows, "ICDueDate");
    } else if (kind == Kind::kMaintenance) {
      brand = rows->AsString("brand");
      car_no = rows->AsString("carNo");
      due = DateText(*rows, "maintainDate");
    }
    text = ReplaceIgnoringCase(text, "[COMPANY]", companyName);
    // Birthday texts get no car placeholders, so any in a birthday template stay in the text as
    // written.
    if (kind != Kind::kBirthday) {
      text = ReplaceIgnoringCase(text, "[CAR_NAME]", brand);
      text = ReplaceIgnoringCase(text, "[CAR_NO]", car_no);
    }
    if (kind == Kind::kInsurance) {
      text = ReplaceIgnoringCase(text, "[IS_COMPANY]", company);
      text = ReplaceIgnoringCase(text, "[IS_CATEGORY]", category);
      text = ReplaceIgnoringCase(text, "[IC_DUE]", due);
    } else if (kind == Kind::kMaintenance) {
      text = ReplaceIgnoringCase(text, "[M_DATE]", due);
    }
    // A refused text is not counted and ends only this run: its remaining rows are not sent, and
    // DailyWork goes on with the next run.
    if (!gateway_.SendShortMessage(text, DecodeContactNumber(telephone, contactNumberEncoding))) {
      done_.send_failed = true;
      return;
    }
    ++sent;
  }
}

}  // namespace ab
