// EventLog: the lines, as the buckets let them through.
#include "EventLog.h"

namespace varnel {

void EventLog::note(const ServingEvent& event, Clock::time_point now) {
  // Both limits are checked before either is taken from, so a line that one limit refuses costs
  // nothing from the other.
  if (!users_.mayTake(event.uid, now) || !all_.mayTake(now)) {
    // Only grows here; it goes back to zero only when a line is written.
    ++leftOut_;
    return;
  }
  // Taken only after both checks passed, so the two buckets stay in step for lines that go out.
  all_.take(now);
  users_.take(event.uid, now);
  // Told with a line that is let through, so that the count cannot flood
  // the log in its turn.
  if (leftOut_ > 0) {
    // For example, three lines refused and then one let through: this line says 3, then that line
    // follows, and both count as one token.
    out_ << "varneld: " << leftOut_ << " more lines about refused or closed connections were left out\n";
    leftOut_ = 0;
  }
  write(event);
}

void EventLog::write(const ServingEvent& event) {
  using What = ServingEvent::What;
  // Only Refused reads "refused"; every other kind reads "closed".
  out_ << "varneld: " << (event.what == What::Refused ? "refused" : "closed")
       << " a connection of uid " << static_cast<unsigned long>(event.uid) << " (pid "
       << static_cast<long>(event.pid) << "): ";
  switch (event.what) {
    case What::Refused:
      // Any refusal other than USER_CONNECTION_LIMIT gets the no-place text.
      out_ << (event.status == USER_CONNECTION_LIMIT ? "its user holds as many connections as one user may"
                                                     : "no place was free, nor could one be made");
      break;
    case What::MessageNotWhole:
      // The time given is the stallTimeoutMs_ set at construction, not a time measured on this
      // connection.
      out_ << "its message was not whole " << stallTimeoutMs_ << " ms after its first byte";
      break;
    case What::ReplyNotTaken:
      out_ << "it had not read its reply " << stallTimeoutMs_ << " ms after it was made";
      break;
    case What::OverConnectionShare:
      out_ << "its user held more than its share of connections, and a newcomer needed a place";
      break;
    case What::LongestIdle:
      out_ << "it was idle the longest, and a user holding no connection needed a place";
      break;
    case What::ForPrivileged:
      out_ << "root or varneld's own user needed a place";
      break;
    case What::BufferBytesTaken:
      out_ << "its user held the most buffer bytes, and a user holding fewer needed room";
      break;
    case What::FrameTooLarge: out_ << "its message was larger than the cap"; break;
    case What::MalformedFrame: out_ << "it sent bytes that are not a message"; break;
    case What::ReplyNotHeld:
      out_ << "its reply went out only in part, and the buffer budget had no room for the rest";
      break;
  }
  out_ << "\n";
}

}  // namespace varnel
