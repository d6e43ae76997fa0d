// Tests of CallAdmission: sequences of calls played as the bus adapter plays
// them, each call to its answer.
#include "platform/dbus/call_admission.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::bus {
namespace {

// Plays scripted sequences of calls against a CallAdmission on one thread and compares the text
// each step returns with the text expected. Calls owns the admission and the calls. Its methods
// drive the admission in the order it needs: Refuses, Accept and Queue for a call sent, then
// Reserve, Made and Answered, and Written once the answer has left. Each step ends by emptying
// NextStartable, so a call that a step sets free shows in that step's own text. Step and Sequence
// turn these methods into tables, whose runner checks the bound after every step and then drains
// what is left to find calls that would wait forever.
constexpr uint64_t kKiB = uint64_t{1} << 10;
constexpr uint64_t kMiB = uint64_t{1} << 20;
// 4 KiB, held by each call taken beside its request. Cases that aim at the exact edge of a share
// or of the bound subtract it once per call.
constexpr uint64_t kCall = CallAdmission::kCallBytes;

// The calls of one sequence, each sent, run, answered and written as the
// adapter would. After each step the calls that may start are started, and
// the step's outcome names them ("+name").
class Calls {
 public:
  explicit Calls(uint64_t bound, uint64_t queue_bound = 64 * kMiB) : admission_(bound, queue_bound), bound_(bound) {}

  // "refused", "started" or "queued".
  std::string Send(const std::string& caller, const std::string& name, uint64_t request, uint64_t answer) {
    // Each call has an allocation of its own because the admission keeps a pointer to `admitted`
    // while the call is queued. A name must therefore be used once per Calls: sending it again
    // would destroy the earlier call.
    auto call = std::make_unique<Call>();
    call->admitted.caller = caller;
    // Counts over all callers, which still gives each caller's calls rising numbers. The admission
    // orders a caller's queue by them, even when a later call stops for room first.
    call->admitted.sequence = ++sent_;
    call->admitted.request_bytes = request;
    call->answer = answer;
    Call* sent = call.get();
    calls_[name] = std::move(call);
    by_address_[&sent->admitted] = name;
    std::string outcome;
    // A refused call is never passed to Accept, so nothing is counted for it and it needs no
    // Answered.
    if (admission_.Refuses(caller, request)) {
      sent->state = State::kRefused;
      outcome = "refused";
    } else {
      // Accept counts the request before Queue decides whether the call starts, so a call that has
      // to wait already holds its request.
      admission_.Accept(&sent->admitted);
      bool now = admission_.Queue(&sent->admitted);
      sent->state = now ? State::kStarted : State::kQueued;
      // Stays set after the call starts, unlike the state: HeldBesidesQueued needs to know that
      // the request was taken while another call was waiting in front.
      sent->behind = !now;
      outcome = now ? "started" : "queued";
    }
    return outcome + StartStartable();
  }
  // Sends `count` calls "<prefix>0", "<prefix>1"...: how many were queued and refused.
  std::string SendMany(const std::string& caller, const std::string& prefix, int count, uint64_t request) {
    std::map<std::string, int> outcomes;
    // The whole text of Send is the key, so a send that also started another call would be counted
    // under a text of its own. The map sorts its keys, which puts "queued" before "refused" in the
    // result.
    for (int i = 0; i < count; ++i) ++outcomes[Send(caller, prefix + std::to_string(i), request, 0)];
    std::string text;
    for (const auto& [outcome, times] : outcomes) text += (text.empty() ? "" : " ") + outcome + " " + std::to_string(times);
    return text;
  }
  // A started call asks room for its answer: "granted", "later" (it is
  // queued again) or "never" (it is answered).
  std::string Reserve(const std::string& name) {
    Call& call = *calls_.at(name);
    EXPECT_EQ(call.state, State::kStarted) << name;
    switch (admission_.Reserve(&call.admitted, call.answer)) {
      case CallAdmission::Room::kGranted:
        call.state = State::kGranted;
        return "granted" + StartStartable();
      case CallAdmission::Room::kLater:
        // Reserve only reports that there is no room; queueing the call is left to whoever runs
        // it. Queue must answer false here, since a call that has just lacked room may not start
        // at once.
        EXPECT_FALSE(admission_.Queue(&call.admitted));
        // Set before StartStartable, which marks the calls it hands out as started and must have
        // the last word.
        call.state = State::kQueued;
        return "later" + StartStartable();
      case CallAdmission::Room::kNever:
        // No answer will be made, so the request is let go here; otherwise it would count against
        // the caller for good.
        admission_.Answered(call.admitted);
        call.state = State::kRefused;
        return "never" + StartStartable();
    }
    return "?";
  }
  // The call makes its answer (without a reservation when it made none)
  // and is answered; the answer waits to be written.
  std::string Answer(const std::string& name) {
    Call& call = *calls_.at(name);
    EXPECT_TRUE(call.state == State::kGranted || call.state == State::kStarted) << name;
    // Made comes while the call is still counted: it puts the answer's bytes in place of the room
    // reserved, if any. Answered then lets the request go, and the answer alone stays held until
    // Write.
    admission_.Made(&call.admitted, call.answer);
    admission_.Answered(call.admitted);
    unwritten_[call.admitted.caller] += call.answer;
    call.state = State::kAnswered;
    return StartStartable();
  }
  std::string Write(const std::string& caller) {
    // Reports all of the caller's unwritten answers as one sum, as if the bus had written them
    // together.
    admission_.Written(caller, unwritten_[caller]);
    unwritten_[caller] = 0;
    return StartStartable();
  }
  // The caller leaves the bus: its queued calls end unstarted.
  std::string Leave(const std::string& caller) {
    // Calls taken out of the queue still hold their requests, so each one must be Answered. Calls
    // of the caller that already started are not touched.
    while (AdmittedCall* queued = admission_.TakeQueued(caller)) {
      admission_.Answered(*queued);
      calls_.at(by_address_.at(queued))->state = State::kRefused;
    }
    return StartStartable();
  }

  // Runs every call to its end, answers written: the calls never answered.
  std::string Drain() {
    // Goes on until a whole pass changes nothing. A call that started after waiting reserves again
    // here, which replaces its first reservation. Calls still queued at the end have nothing left
    // that could free room for them, so their names are returned; an empty text means that none is
    // stuck.
    for (bool moved = true; moved;) {
      moved = false;
      for (auto& [name, call] : calls_) {
        if (call->state == State::kStarted) {
          Reserve(name);
          moved = true;
        } else if (call->state == State::kGranted) {
          Answer(name);
          moved = true;
        }
      }
      for (auto& [caller, bytes] : unwritten_) {
        if (bytes != 0) {
          Write(caller);
          moved = true;
        }
      }
    }
    std::string left;
    for (auto& [name, call] : calls_) {
      if (call->state != State::kAnswered && call->state != State::kRefused) left += name + " ";
    }
    return left;
  }

  // What callers hold but the requests of calls that waited in a queue,
  // which were held before the call in front of them had room: never past
  // the bound.
  uint64_t HeldBesidesQueued() const {
    uint64_t queued = 0;
    for (const auto& [name, call] : calls_) {
      bool answered = call->state == State::kAnswered || call->state == State::kRefused;
      // In the fourth sequence below, once "hold" is answered, "a" holds 7 MiB of reserved room, 8
      // KiB for two calls and 3060 KiB for the 45 behind them: 10236 KiB against a bound of 8192.
      // Without those 45, which have started by then but keep `behind`, it is 7176 KiB.
      if (!answered && (call->state == State::kQueued || call->behind)) queued += call->admitted.request_bytes + kCall;
    }
    return admission_.held() - queued;
  }
  uint64_t bound() const { return bound_; }
  CallAdmission& admission() { return admission_; }

 private:
  enum class State { kQueued, kStarted, kGranted, kAnswered, kRefused };
  struct Call {
    AdmittedCall admitted;
    uint64_t answer = 0;
    State state = State::kQueued;
    bool behind = false;  // it was queued behind another call when sent
  };

  std::string StartStartable() {
    std::string started;
    // The names are added in the order the admission hands the calls out, so the expected texts
    // check the order of starting as well as which calls start.
    while (AdmittedCall* call = admission_.NextStartable()) {
      const std::string& name = by_address_.at(call);
      calls_.at(name)->state = State::kStarted;
      started += " +" + name;
    }
    return started;
  }

  CallAdmission admission_;
  const uint64_t bound_;
  uint64_t sent_ = 0;
  std::map<std::string, std::unique_ptr<Call>> calls_;
  std::map<const AdmittedCall*, std::string> by_address_;
  std::map<std::string, uint64_t> unwritten_;
};

// " +<prefix>0 +<prefix>1..."
std::string Names(const std::string& prefix, int count) {
  std::string names;
  for (int i = 0; i < count; ++i) names += " +" + prefix + std::to_string(i);
  return names;
}

struct Step {
  std::function<std::string(Calls&)> act;
  std::string expect;
};
// The lambdas copy the pointers, not the characters, so the names passed must outlive the step, as
// string literals do.
Step Send(const char* caller, const char* name, uint64_t request, uint64_t answer, std::string expect) {
  return {[=](Calls& calls) { return calls.Send(caller, name, request, answer); }, expect};
}
Step SendMany(const char* caller, const char* prefix, int count, uint64_t request, std::string expect) {
  return {[=](Calls& calls) { return calls.SendMany(caller, prefix, count, request); }, expect};
}
Step Reserve(const char* name, std::string expect) {
  return {[=](Calls& calls) { return calls.Reserve(name); }, expect};
}
Step Answer(const char* name, std::string expect = "") {
  return {[=](Calls& calls) { return calls.Answer(name); }, expect};
}
Step Write(const char* caller, std::string expect = "") {
  return {[=](Calls& calls) { return calls.Write(caller); }, expect};
}
Step Leave(const char* caller, std::string expect = "") {
  return {[=](Calls& calls) { return calls.Leave(caller); }, expect};
}

struct Sequence {
  const char* what;
  uint64_t bound;
  std::vector<Step> steps;
  // The fifth sequence depends on this default: with 30 and 30 MiB reserved, 31 more would pass 64
  // and waits. Another 4 would come to exactly 64 and waits all the same, because the larger call
  // waits first.
  uint64_t queue_bound = 64 * kMiB;
};

// What a waiting call lacks decides whether others may pass it. In the seventh sequence the share
// is 8 MiB of 16 and "next" would bring its caller to 12, past the share only, so "other" is
// granted. In the last, 5 of 8 MiB are held and "download" needs 3.5, which all callers together
// lack, so "next" waits for its 2 MiB although they would fit, until "a" leaves.
TEST(CallAdmissionTest, EveryCallTakenIsAnsweredInItsTurn) {
  // Second sequence: two callers share 2 MiB, so "a" may hold 1024 KiB. Its call takes 4 and the
  // awaited room 600, which leaves 420: 105 empty calls of 4 KiB are queued and 895 refused.
  // Fourth: 45 calls of 68 KiB make 3060 KiB; with two calls of 4 KiB and the 1024 KiB awaited,
  // "a" comes to 4092 of its 4096 KiB, so all 45 are taken.
  const Sequence sequences[] = {
      {"a call that stops for room runs once the calls before it leave it; its caller's later calls, and "
       "large calls that would take that room, are refused at once",
       8 * kMiB,
       {Send("b", "upload", 3 * kMiB, 0, "started"), Send("a", "download", 0, 6 * kMiB, "started"),
        Reserve("download", "later"), Send("a", "upload2", 5 * kMiB / 2, 0, "refused"),
        Send("a", "small", 100, 0, "refused"), Send("c", "upload3", 1 * kMiB, 0, "refused"),
        Send("c", "small2", 64 * kKiB, 0, "started"), Answer("upload", " +download")}},
      {"a caller's calls waiting behind its call are bounded by its share, the room that call waits for "
       "counted, empty ones too",
       2 * kMiB,
       {Send("h", "hold", 3 * kMiB / 2, 0, "started"), Send("a", "download", 0, 600 * kKiB, "started"),
        Reserve("download", "later"),
        SendMany("a", "empty", 1000, 0,
                 "queued " + std::to_string((kMiB - 600 * kKiB - kCall) / kCall) + " refused " +
                     std::to_string(1000 - (kMiB - 600 * kKiB - kCall) / kCall)),
        Send("c", "other", 0, 0, "started")}},
      {"calls of a caller that stop start in the order it sent them",
       16 * kMiB,
       {Send("h", "hold", 12 * kMiB, 0, "started"), Send("a", "first", 0, 10 * kMiB, "started"),
        Send("a", "second", 0, 10 * kMiB, "started"), Reserve("second", "later"), Reserve("first", "later"),
        Answer("hold", " +first"), Answer("first"), Write("a", " +second")}},
      {"a call that stops after calls of its caller were taken behind another of its calls never waits "
       "for them: they cannot run before it",
       8 * kMiB,
       {Send("h", "hold", 7 * kMiB, 0, "started"), Send("a", "large", 0, 6 * kMiB, "started"),
        Send("a", "small", 0, 1 * kMiB, "started"), Reserve("small", "later"),
        SendMany("a", "behind", 45, 64 * kKiB, "queued 45"), Reserve("large", "later"),
        Answer("hold", " +large +small" + Names("behind", 45))}},
      {"room freed goes to the call that waits first, before a later call that would fit takes it",
       256 * kMiB,
       {Send("w", "w1", 0, 30 * kMiB, "started"), Reserve("w1", "granted"), Send("w", "w2", 0, 30 * kMiB, "started"),
        Reserve("w2", "granted"), Send("v", "large", 0, 31 * kMiB, "started"), Reserve("large", "later"),
        Send("x", "x1", 0, 4 * kMiB, "started"), Reserve("x1", "later"), Answer("w1"), Answer("w2"),
        Write("w", " +large +x1")}},
      {"callers whose calls wait take turns, one call each",
       5 * kMiB,
       {Send("h", "hold", 4 * kMiB, 0, "started"), Send("a", "a1", 0, 2 * kMiB, "started"),
        Send("a", "a2", 0, 2 * kMiB, "started"), Send("b", "b1", 0, 2 * kMiB, "started"), Reserve("a1", "later"),
        Reserve("a2", "later"), Reserve("b1", "later"), Answer("hold", " +a1 +b1"), Answer("a1"), Write("a", " +a2")}},
      {"a call waiting only for its own caller's answers to be written lets other callers' calls go first",
       16 * kMiB,
       {Send("b", "other", 0, 6 * kMiB, "started"), Send("a", "made", 0, 6 * kMiB, "started"), Answer("made"),
        Send("a", "next", 0, 6 * kMiB, "started"), Reserve("next", "later"), Reserve("other", "granted"),
        Write("a", " +next")}},
      {"answers that never could have room are refused, counting their call's request",
       8 * kMiB,
       {Send("a", "huge", 0, 8 * kMiB, "started"), Reserve("huge", "never"),
        Send("a", "upload", 2 * kMiB, 6 * kMiB, "started"), Reserve("upload", "never"),
        Send("a", "largest", 0, 8 * kMiB - kCall, "started"), Reserve("largest", "granted")}},
      {"a caller that holds past its share is refused, even a small call, until its answers are written",
       8 * kMiB,
       {Send("b", "first", 0, 3 * kMiB, "started"), Reserve("first", "granted"), Answer("first"),
        Send("s", "small", 100, 10, "started"), Send("b", "made", 100, 3 * kMiB, "started"), Answer("made"),
        Send("b", "past", 100, 0, "refused"), Send("s", "served", 100, 0, "started"),
        Send("n", "newcomer", 100, 0, "started"), Write("b"), Send("b", "again", 100, 0, "started")}},
      {"a caller that leaves takes its waiting calls with it, and the calls after them wait no more",
       8 * kMiB,
       {Send("h", "hold", 5 * kMiB, 0, "started"), Send("a", "download", 0, 7 * kMiB / 2, "started"),
        Reserve("download", "later"), Send("a", "after", 0, 0, "queued"), Send("b", "next", 0, 2 * kMiB, "started"),
        Reserve("next", "later"), Leave("a", " +next")}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    Calls calls(sequence.bound, sequence.queue_bound);
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
      EXPECT_EQ(sequence.steps[i].act(calls), sequence.steps[i].expect) << "step " << i + 1;
      EXPECT_LE(calls.HeldBesidesQueued(), calls.bound()) << "step " << i + 1;
    }
    EXPECT_EQ(calls.Drain(), "");
    // With every call ended and every answer written, anything left here would be bytes counted in
    // but never counted out.
    EXPECT_EQ(calls.admission().held(), 0u);
  }
}

TEST(CallAdmissionTest, RoomForAnAnswerIsReservedWhileItFits) {
  struct Case {
    const char* what;
    // When 0, "earlier" is still sent and holds its 4 KiB, but reserves nothing.
    uint64_t reserved;  // for another answer of the caller
    uint64_t others;    // what another caller holds unwritten
    uint64_t next;      // the answer to reserve for
    bool fits;
    uint64_t queue = 64 * kMiB;
  };
  // The bound is 8 MiB, so the share is 4 while "other" holds an answer and 8 otherwise. Past the
  // share: 3 and 2 MiB pass 4 while another answer is reserved. Alone, 5 MiB may pass the share,
  // since 2 and 5 stay within the bound. Up to the bound: 6 MiB, 2 MiB less 8 KiB, and two calls
  // of 4 KiB make exactly 8 MiB; without the 8 KiB taken off, the answer has to wait.
  const Case cases[] = {
      {"a caller's first answer", 0, 0, 2 * kMiB, true},
      {"within the share", 1 * kMiB, 1 * kMiB, 2 * kMiB, true},
      {"past the share", 3 * kMiB, 1 * kMiB, 2 * kMiB, false},
      {"a small answer past the share", 4 * kMiB - 2 * kCall, 1 * kMiB, 10, true},
      {"alone past the share, within the bound", 0, 2 * kMiB, 5 * kMiB, true},
      {"alone past the bound", 0, 4 * kMiB, 5 * kMiB, false},
      {"a caller with the whole bound to itself, up to it", 6 * kMiB, 0, 2 * kMiB - 2 * kCall, true},
      {"a caller with the whole bound to itself, past it", 6 * kMiB, 0, 2 * kMiB, false},
      {"past the answers the bus may queue", 1 * kMiB, 0, 3 * kMiB + 1, false, 4 * kMiB},
      {"an answer larger than the queue, alone", 0, 0, 5 * kMiB, true, 4 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Calls calls(8 * kMiB, c.queue);
    if (c.others != 0) {
      calls.Send("other", "made", 0, c.others);
      // Answered without a reservation, so "other" keeps only its unwritten answer. That is enough
      // to count as a caller and halve the share.
      calls.Answer("made");
    }
    calls.Send("caller", "earlier", 0, c.reserved);
    if (c.reserved != 0) {
      ASSERT_EQ(calls.Reserve("earlier"), "granted");
    }
    calls.Send("caller", "next", 0, c.next);
    uint64_t held = calls.admission().held();
    EXPECT_EQ(calls.Reserve("next"), c.fits ? "granted" : "later");
    // A call that stops holds nothing but its request, which was counted before, so the total may
    // grow only when the room is granted.
    EXPECT_EQ(calls.admission().held(), held + (c.fits ? c.next : 0));
  }
}

// Many answers of one caller, each reserved before it is made: however many
// calls ask at once, what they hold stays within the bound, and room comes
// back as answers are written.
TEST(CallAdmissionTest, ReservedAnswersNeverTakeTheHostPastTheBound) {
  constexpr uint64_t kAnswer = 31 * kMiB;
  Calls calls(256 * kMiB);
  for (int call = 0; call < 60; ++call) calls.Send("caller", "d" + std::to_string(call), 200, kAnswer);
  int granted = 0;
  // Counts a call only when the text is exactly "granted", that is, when its reservation started
  // no other call.
  for (int call = 0; call < 60; ++call) granted += calls.Reserve("d" + std::to_string(call)) == "granted";
  // Two answers make 62 MiB of the 64 that may be queued, and a third would make 93. The bound of
  // 256 MiB is not what stops it.
  EXPECT_EQ(granted, 2);  // the bus queues two messages' worth
  EXPECT_LE(calls.admission().held(), 256 * kMiB);
  // Making the answer frees no room for the next one: its 31 MiB pass from reserved to unwritten,
  // and only Write lets "d2" start.
  EXPECT_EQ(calls.Answer("d0"), "");
  EXPECT_EQ(calls.Write("caller"), " +d2");
  EXPECT_EQ(calls.Drain(), "");
}

}  // namespace
}  // namespace platform::bus
