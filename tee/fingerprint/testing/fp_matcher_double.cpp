/*
 * Replaces the matcher library in tests with scripted results and a small model of its templates
 * and enrolment session. algo_core_fill_slots puts the functions into the algorithm table; each
 * one records its call, and those that take arguments check them before answering from the script.
 * A call that breaks the expected order or passes a bad handle raises contract_violations.
 * Templates come from a fixed pool and handles are addresses in it, so ownership errors and leaks
 * show up in the counters. The script, pool, session and match flag are shared globals, which
 * fp_matcher_double_reset puts back to their defaults.
 */
#include "tee/fingerprint/testing/fp_matcher_double.h"

#include <string.h>

#include "tee/fingerprint/matcher/algo_core.h"

namespace {

// Copied with memcpy in host byte order, so on a little-endian machine a packed template begins
// with the four characters shown.
constexpr uint32_t kPackedMagic = 0x54504C31;  // "1LPT"
constexpr int32_t kCallOrder = -1;             // result of a call out of order

// One pool entry, whose address is the handle. The serial survives packing and unpacking and so
// identifies a template beyond its address. The sub flag decides who may free it: TemplateDelete
// refuses sub-templates, and TemplateRelease accepts nothing else.
struct Template {
  uint8_t in_use;
  uint8_t sub;  // a sub-template taken from an identified image
  uint32_t serial;
};

// Since head is the first member, the session handle is also the address of the progress head.
struct Session {
  algo_enrol_session_head_t head;  // the progress the library reports
  uint8_t live;
  Template* tpl;  // the enrolled template, the session's until enrolFinish
};

fp_matcher_script_t g_script;
Template g_templates[FP_MATCHER_DOUBLE_TEMPLATES];
Session g_session;
uint32_t g_serial;
uint8_t g_last_identify_matched;

// The counters go on after the log is full; the log keeps the earliest calls and drops later ones.
// group_seen holds the group of the slot's latest call.
void Record(int slot) {
  ++g_script.calls[slot];
  g_script.group_seen[slot] = algo_group_id;
  if (g_script.call_log_count < FP_MATCHER_DOUBLE_LOG) {
    g_script.call_log[g_script.call_log_count++] = static_cast<uint8_t>(slot);
  }
}

void Violation() { ++g_script.contract_violations; }

// Serials start at 1 because the counter is raised first, which leaves 0 free to mean that no
// identify_serial is set. Returns null when the pool is full.
Template* NewTemplate(uint8_t sub) {
  for (Template& t : g_templates) {
    if (!t.in_use) {
      t.in_use = 1;
      t.sub = sub;
      t.serial = ++g_serial;
      ++g_script.live_templates;
      return &t;
    }
  }
  return nullptr;
}

// Compares addresses and never dereferences the handle, so a null, foreign or already freed one
// gives null.
Template* AsTemplate(algo_handle_t h) {
  for (Template& t : g_templates) {
    if (&t == h && t.in_use) return &t;
  }
  return nullptr;
}

void FreeTemplate(Template* t) {
  t->in_use = 0;
  --g_script.live_templates;
}

bool SessionOk(algo_handle_t s) { return s == &g_session && g_session.live; }

// A start during a live session counts as a violation but still restarts progress at 0. The
// scripted failure returns before any session state changes.
algo_handle_t EnrolStart() {
  Record(0);
  if (g_session.live) Violation();
  if (g_script.enrol_start_fails) return nullptr;
  g_session.live = 1;
  g_session.head.progress = 0;
  return &g_session;
}

int32_t Slot1() {
  Record(1);
  Violation();  // never called by the service
  return 0;
}

uint32_t EnrolAddImage(algo_handle_t s, fp_image_t* image, algo_quality_t* q) {
  Record(2);
  if (!SessionOk(s) || image == nullptr || q == nullptr) {
    Violation();
    // The status is unsigned, so a broken contract is reported as 10 here and not as kCallOrder.
    return 10;
  }
  q->coverage = g_script.quality.coverage;
  q->quality = g_script.quality.quality;
  uint32_t status = 0;
  // Scripted statuses are used up from the front. With 3 and 0 queued, the first image returns 3
  // and adds no progress, the second returns 0 and adds one step; once the queue is empty, every
  // image is accepted.
  if (g_script.add_status_count > 0) {
    status = g_script.add_status[0];
    memmove(g_script.add_status, g_script.add_status + 1,
            (g_script.add_status_count - 1) * sizeof g_script.add_status[0]);
    --g_script.add_status_count;
  }
  if (status == 0) {
    // Summed in 32 bits and capped before narrowing to int8_t: 95 plus a step of 10 gives 100.
    int32_t progress = g_session.head.progress + g_script.progress_step;
    g_session.head.progress = static_cast<int8_t>(progress > 100 ? 100 : progress);
  }
  return status;
}

int32_t EnrolGetTemplate(algo_handle_t s, algo_handle_t* tpl) {
  Record(5);
  if (!SessionOk(s) || tpl == nullptr) {
    Violation();
    return kCallOrder;
  }
  // The scripted error comes before the allocation, so a failed call leaves no template behind.
  // Repeated successful calls return the same handle.
  if (g_script.slot_result[5] != 0) return g_script.slot_result[5];
  if (g_session.tpl == nullptr) g_session.tpl = NewTemplate(0);
  if (g_session.tpl == nullptr) return kCallOrder;
  *tpl = g_session.tpl;
  return 0;
}

int32_t EnrolFinish(algo_handle_t s) {
  Record(6);
  if (!SessionOk(s)) {
    Violation();
    return kCallOrder;
  }
  // The session ends before the scripted result is returned, so even a failing finish closes it.
  // The in_use test below keeps a template already deleted by the caller from being counted down
  // twice.
  g_session.live = 0;
  // The session's template goes with it.
  if (g_session.tpl != nullptr && g_session.tpl->in_use) FreeTemplate(g_session.tpl);
  g_session.tpl = nullptr;
  return g_script.slot_result[6];
}

int32_t IdentifyImage(fp_image_t* image, algo_handle_t* candidates, int count, int* index,
                      int* score, algo_quality_t* q) {
  Record(7);
  if (image == nullptr || candidates == nullptr || index == nullptr || score == nullptr ||
      q == nullptr || count < 0 || count > ALGO_CANDIDATE_MAX) {
    Violation();
    return kCallOrder;
  }
  for (int i = 0; i < count; ++i) {
    // Each bad candidate adds one violation, but the call still goes on to its scripted answer.
    if (AsTemplate(candidates[i]) == nullptr) Violation();
  }
  *index = g_script.identify_index;
  // A nonzero serial overrides the scripted index. For candidates with serials 4, 7 and 9, a
  // serial of 7 gives index 1, and an absent serial gives -1; of duplicates, the last one wins.
  if (g_script.identify_serial != 0) {
    *index = -1;
    for (int i = 0; i < count; ++i) {
      const Template* t = AsTemplate(candidates[i]);
      if (t != nullptr && t->serial == g_script.identify_serial) *index = i;
    }
  }
  *score = g_script.identify_score;
  // ExtractCurTemplate depends on this flag. It needs a result that is not negative and an index
  // inside the candidate list, so a later identify without a match withdraws an earlier one.
  g_last_identify_matched =
      g_script.slot_result[7] >= 0 && *index >= 0 && *index < count ? 1 : 0;
  return g_script.slot_result[7];
}

int32_t Slot8() {
  Record(8);
  Violation();
  return 0;
}

uint32_t TemplateGetPackedSize(algo_handle_t tpl) {
  Record(9);
  if (AsTemplate(tpl) == nullptr) {
    Violation();
    return 0;
  }
  return g_script.packed_size;
}

int32_t TemplatePack(algo_handle_t tpl, uint8_t* buffer) {
  Record(10);
  Template* t = AsTemplate(tpl);
  // Eight bytes are the minimum: four for the magic and four for the serial. The caller's buffer
  // has to hold packed_size bytes, as all of them are written.
  if (t == nullptr || buffer == nullptr || g_script.packed_size < 8) {
    Violation();
    return kCallOrder;
  }
  memset(buffer, 0, g_script.packed_size);
  memcpy(buffer, &kPackedMagic, 4);
  memcpy(buffer + 4, &t->serial, 4);
  return g_script.slot_result[10];
}

int32_t TemplateUnpack(const uint8_t* packed, uint32_t size, int* mt_size, algo_handle_t* tpl) {
  Record(11);
  if (packed == nullptr || mt_size == nullptr || tpl == nullptr) {
    Violation();
    return kCallOrder;
  }
  uint32_t magic = 0;
  // Input shorter than eight bytes leaves the magic at 0 and is refused as bad data with 1, or
  // with the scripted error if one is set; neither counts as a violation.
  if (size >= 8) memcpy(&magic, packed, 4);
  if (magic != kPackedMagic || g_script.slot_result[11] != 0) {
    return g_script.slot_result[11] != 0 ? g_script.slot_result[11] : 1;
  }
  Template* t = NewTemplate(0);
  if (t == nullptr) return kCallOrder;
  // The stored serial replaces the new one, so identify_serial still finds a template after a pack
  // and unpack.
  memcpy(&t->serial, packed + 4, 4);
  *tpl = t;
  return 0;
}

int32_t TemplateDelete(algo_handle_t tpl) {
  Record(12);
  Template* t = AsTemplate(tpl);
  if (t == nullptr || t->sub) {
    Violation();
    return kCallOrder;
  }
  FreeTemplate(t);
  return 0;
}

int32_t GetImageQuality(fp_image_t* image, algo_quality_t* q) {
  Record(13);
  if (image == nullptr || q == nullptr) {
    Violation();
    return kCallOrder;
  }
  q->coverage = g_script.quality.coverage;
  q->quality = g_script.quality.quality;
  return 0;
}

// Valid only after an identify that matched. The new sub-template belongs to the caller until
// IdentifyUpdateTemplate consumes it or TemplateRelease frees it.
int32_t ExtractCurTemplate(algo_handle_t* subtpl) {
  Record(14);
  if (subtpl == nullptr || !g_last_identify_matched) {
    Violation();
    return kCallOrder;
  }
  if (g_script.slot_result[14] != 0) return g_script.slot_result[14];
  Template* t = NewTemplate(1);
  if (t == nullptr) return kCallOrder;
  *subtpl = t;
  return 0;
}

int32_t IdentifyUpdateTemplate(int* updated, algo_handle_t* subtpl, algo_handle_t candidate,
                               algo_handle_t* candidate_var) {
  Record(15);
  Template* sub = subtpl != nullptr ? AsTemplate(*subtpl) : nullptr;
  Template* cand = AsTemplate(candidate);
  // Both handles must be live and of the right kind, and the caller's variable must still hold the
  // candidate that is to be updated.
  if (updated == nullptr || sub == nullptr || !sub->sub || cand == nullptr || cand->sub ||
      candidate_var == nullptr || *candidate_var != candidate) {
    Violation();
    return kCallOrder;
  }
  // The sub-template is consumed whatever the outcome.
  FreeTemplate(sub);
  *subtpl = nullptr;
  if (g_script.slot_result[15] != 0) return g_script.slot_result[15];
  *updated = g_script.update_updated;
  if (*updated > 0) {
    // Allocated before the old candidate is freed, so the new handle always differs from the old
    // one and a stale copy is noticed. The entry just given up by the sub-template guarantees
    // room. The new template also gets a new serial.
    Template* fresh = NewTemplate(0);
    if (fresh == nullptr) return kCallOrder;
    FreeTemplate(cand);
    *candidate_var = fresh;
  }
  return 0;
}

int32_t TemplateRelease(algo_handle_t* subtpl_var) {
  Record(16);
  Template* t = subtpl_var != nullptr ? AsTemplate(*subtpl_var) : nullptr;
  if (t == nullptr || !t->sub) {
    Violation();
    return kCallOrder;
  }
  FreeTemplate(t);
  return 0;
}

// With these defaults ten accepted images complete an enrolment and identify finds no match.
// Clearing the pool invalidates every handle given out before.
void Defaults() {
  memset(&g_script, 0, sizeof g_script);
  algo_group_id = 0;
  g_script.progress_step = 10;
  g_script.quality.coverage = 100;
  g_script.quality.quality = 80;
  g_script.identify_index = -1;
  g_script.packed_size = 64;
  memset(g_templates, 0, sizeof g_templates);
  memset(&g_session, 0, sizeof g_session);
  g_serial = 0;
  g_last_identify_matched = 0;
}

}  // namespace

extern "C" {

fp_matcher_script_t* fp_matcher_double_script(void) {
  // The script starts from its defaults at load.
  static uint8_t initialised = 0;
  if (!initialised) {
    Defaults();
    initialised = 1;
  }
  return &g_script;
}

void fp_matcher_double_reset(void) {
  // Marks the script as initialised. Without this, the first later fetch would run Defaults again
  // and wipe calls recorded in between.
  fp_matcher_double_script();
  Defaults();
}

int32_t algo_core_startup(void) {
  // Fetched through the accessor so that the defaults are in place before the call is counted,
  // even when startup runs before the test touches the script.
  fp_matcher_script_t* s = fp_matcher_double_script();
  ++s->startup_calls;
  return s->startup_result;
}

// Sets only the members listed; any others in the table keep their values.
void algo_core_fill_slots(ialgorithm_t* table) {
  table->enrolStart = EnrolStart;
  table->ialgoSlot1 = Slot1;
  table->enrolAddImage = EnrolAddImage;
  table->enrolGetTemplate = EnrolGetTemplate;
  table->enrolFinish = EnrolFinish;
  table->identifyImage = IdentifyImage;
  table->ialgoSlot8 = Slot8;
  table->templateGetPackedSize = TemplateGetPackedSize;
  table->templatePack = TemplatePack;
  table->templateUnpack = TemplateUnpack;
  table->templateDelete = TemplateDelete;
  table->getImageQuality = GetImageQuality;
  table->extractCurTemplate = ExtractCurTemplate;
  table->identifyUpdateTemplate = IdentifyUpdateTemplate;
  table->templateRelease = TemplateRelease;
}

}  // extern "C"
