/*
 * Joins two provider tables into a third whose slots forward to them, so that a caller sees one
 * provider. Composing fills an entry of a static array and points the new table's user_data at it;
 * the forwarding functions recover both sides from that pointer and choose by id, by index or by
 * running both. A composed table can be a side of the next composition, which is how longer chains
 * form. A failed operation is remembered per entry, so that the error text comes from the provider
 * that failed.
 */
#include "mods/mod_provider.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/fixed_text.h"

namespace {

using Provider = OstrelLauncherCModProvider;

// The table's user_data points back at this struct, so an entry must stay at its address while its
// table is in use.
struct Composition {
  const Provider* first;
  const Provider* second;
  const Provider* failed;  // whose operation failed last
  Provider table;
};

constexpr int kChainMax = 16;
Composition s_chain[kChainMax];
int s_chain_count = 0;

Composition* of(void* user) { return static_cast<Composition*>(user); }

// Compares table addresses: a provider belongs to the chain when it is a composed table itself,
// not when it was passed in as a side.
bool in_chain(const Provider* provider) {
  for (int i = 0; i < s_chain_count; ++i)
    if (provider == &s_chain[i].table) return true;
  return false;
}

// Whether a package row has `id` as its package id or a feature row as its
// feature id.
bool lists(const Provider* provider, const char* id) {
  // No index is kept. A lookup fetches package rows first and feature rows after them, so one
  // forwarded call may read through a side's whole list.
  if (!provider || !id) return false;
  const int packages = provider->package_count ? provider->package_count(provider->user_data) : 0;
  for (int i = 0; i < packages && provider->package_get; ++i) {
    OstrelLauncherCModPackage row;
    memset(&row, 0, sizeof(row));
    if (provider->package_get(provider->user_data, i, &row) && strcmp(row.id, id) == 0) return true;
  }
  const int features = provider->feature_count ? provider->feature_count(provider->user_data) : 0;
  for (int i = 0; i < features && provider->feature_get; ++i) {
    OstrelLauncherCModFeature row;
    memset(&row, 0, sizeof(row));
    if (provider->feature_get(provider->user_data, i, &row) && strcmp(row.feature_id, id) == 0) return true;
  }
  return false;
}

// An operation on an id: to the first side that lists it. `Records` marks
// the operations whose failure names their provider for last_error.
template <class Slot, Slot Provider::*Member, bool Records, class... Args>
int by_id(void* user, const char* id, Args... args) {
  Composition* c = of(user);
  for (const Provider* side : {c->first, c->second}) {
    if (!lists(side, id)) continue;
    // The first side that lists the id settles the choice: when its slot is null the answer is 0
    // and the other side is not tried.
    const Slot operation = side->*Member;
    if (!operation) return 0;
    const int result = operation(side->user_data, id, args...);
    // For counts and getters 0 is an ordinary answer, so those are instantiated with Records false
    // and leave the remembered failure alone.
    if (Records && result == 0) c->failed = side;
    return result;
  }
  return 0;
}

template <int (*Provider::*Member)(void*)>
int count(void* user) {
  const Composition* c = of(user);
  int total = 0;
  for (const Provider* side : {c->first, c->second})
    if (side && side->*Member) total += (side->*Member)(side->user_data);
  return total;
}

template <class Row, int (*Provider::*Count)(void*), int (*Provider::*Get)(void*, int, Row*)>
int indexed(void* user, int index, Row* row) {
  const Composition* c = of(user);
  // A negative index would pass the test against the first side's count and reach its getter.
  if (index < 0) return 0;
  for (const Provider* side : {c->first, c->second}) {
    if (!side) continue;
    // With 3 rows in first and 2 in second, index 4 becomes 1 and reads the second side's row 1;
    // index 5 becomes 2, then 0, and the result is 0.
    const int n = side->*Count ? (side->*Count)(side->user_data) : 0;
    if (index < n) return side->*Get ? (side->*Get)(side->user_data, index, row) : 0;
    index -= n;
  }
  return 0;
}

int install_archive(void* user, const char* path) {
  Composition* c = of(user);
  // An archive carries no id to look up, so the second side takes it when it has the slot, and the
  // first side otherwise.
  const Provider* side = c->second && c->second->install_archive ? c->second : c->first;
  if (!side || !side->install_archive) return 0;
  const int result = side->install_archive(side->user_data, path);
  if (result == 0) c->failed = side;
  return result;
}

// Both sides run, the second also when the first failed.
template <int (*Provider::*Member)(void*, const char*)>
int commit_both(void* user, const char* rom_path) {
  Composition* c = of(user);
  // A side without the slot is skipped and does not count as a failure; with neither slot set the
  // result is 1.
  int ok = 1;
  for (const Provider* side : {c->first, c->second}) {
    if (!side || !(side->*Member)) continue;
    if ((side->*Member)(side->user_data, rom_path) == 0) {
      // When both sides fail, the second replaces the first here, and last_error then gives the
      // second's text.
      c->failed = side;
      ok = 0;
    }
  }
  return ok;
}

// For a nested composition the call goes down level by level to the provider that failed. A later
// success does not clear the remembered side, so the text belongs to a call only when read right
// after it returned 0.
const char* last_error(void* user) {
  const Provider* side = of(user)->failed;
  if (!side || !side->last_error) return "";
  const char* text = side->last_error(side->user_data);
  return text ? text : "";
}

using P = Provider;
using CStr = const char*;

}  // namespace

const OstrelLauncherCModProvider* snes_mod_provider_compose(const OstrelLauncherCModProvider* first,
                                                            const OstrelLauncherCModProvider* second) {
  if (!first) return second;
  if (!second) return first;
  // Composing two plain providers fills entry 0, and passing that table on with a third provider
  // fills entry 1. Two plain providers after that reset the count, and entry 0 is written again
  // under the old table pointer.
  if (!in_chain(first) && !in_chain(second)) s_chain_count = 0;
  if (s_chain_count == kChainMax) {
    fprintf(stderr, "Too many composed Mods providers\n");
    abort();
  }
  Composition& c = s_chain[s_chain_count++];
  // Slots not assigned below stay null through this, among them the preparation slots.
  memset(&c, 0, sizeof(c));
  c.first = first;
  c.second = second;
  Provider& t = c.table;
  t.user_data = &c;
  // The function slots are set whether or not a side supports them, so a null test on a composed
  // table says nothing about support; the forwarders find out at the call. commit_netplay below is
  // the exception.
  t.package_count = count<&P::package_count>;
  t.package_get = indexed<OstrelLauncherCModPackage, &P::package_count, &P::package_get>;
  // The id is a fixed parameter of by_id, so the template list names what follows it in the slot.
  // For the feature operations the package id picks the side and the feature id is passed through.
  t.option_get = by_id<decltype(P::option_get), &P::option_get, false, int, OstrelLauncherCModOption*>;
  t.choice_get = by_id<decltype(P::choice_get), &P::choice_get, false, CStr, int, OstrelLauncherCModChoice*>;
  t.version_count = by_id<decltype(P::version_count), &P::version_count, false>;
  t.version_get = by_id<decltype(P::version_get), &P::version_get, false, int, OstrelLauncherCModVersion*>;
  t.install_archive = install_archive;
  t.remove_package = by_id<decltype(P::remove_package), &P::remove_package, true, CStr>;
  t.set_enabled = by_id<decltype(P::set_enabled), &P::set_enabled, true, int>;
  t.select_version = by_id<decltype(P::select_version), &P::select_version, true, CStr>;
  t.set_option = by_id<decltype(P::set_option), &P::set_option, true, CStr, CStr>;
  t.commit = commit_both<&P::commit>;
  t.last_error = last_error;
  t.feature_count = count<&P::feature_count>;
  t.feature_get = indexed<OstrelLauncherCModFeature, &P::feature_count, &P::feature_get>;
  t.feature_option_get =
      by_id<decltype(P::feature_option_get), &P::feature_option_get, false, CStr, int, OstrelLauncherCModOption*>;
  t.feature_choice_get = by_id<decltype(P::feature_choice_get), &P::feature_choice_get, false, CStr, CStr, int,
                               OstrelLauncherCModChoice*>;
  t.feature_enable = by_id<decltype(P::feature_enable), &P::feature_enable, true, CStr, int>;
  t.feature_set_option = by_id<decltype(P::feature_set_option), &P::feature_set_option, true, CStr, CStr, CStr>;
  t.diagnostic_count = by_id<decltype(P::diagnostic_count), &P::diagnostic_count, false, CStr>;
  t.diagnostic_get =
      by_id<decltype(P::diagnostic_get), &P::diagnostic_get, false, CStr, int, OstrelLauncherCModDiagnostic*>;
  // Copied once at composition, so a later change in a side's table does not show here. The second
  // side is preferred, as in install_archive.
  t.archive_extension = second->archive_extension ? second->archive_extension : first->archive_extension;
  t.archive_type_name = second->archive_type_name ? second->archive_type_name : first->archive_type_name;
  if (first->commit_netplay || second->commit_netplay) t.commit_netplay = commit_both<&P::commit_netplay>;
  t.resource_count = by_id<decltype(P::resource_count), &P::resource_count, false, CStr>;
  t.resource_get =
      by_id<decltype(P::resource_get), &P::resource_get, false, CStr, int, OstrelLauncherCModResource*>;
  t.resource_set_path = by_id<decltype(P::resource_set_path), &P::resource_set_path, true, CStr, CStr, CStr>;
  t.catalog_diagnostic_count = count<&P::catalog_diagnostic_count>;
  t.catalog_diagnostic_get =
      indexed<OstrelLauncherCModDiagnostic, &P::catalog_diagnostic_count, &P::catalog_diagnostic_get>;
  return &c.table;
}

void snes_mod_row_text(char* field, size_t size, const char* text, size_t length) {
  fixed_text_copy_utf8(field, size, text, length);
}

// Null must not reach strlen, so it goes on with length 0.
void snes_mod_row_text(char* field, size_t size, const char* text) {
  snes_mod_row_text(field, size, text, text ? strlen(text) : 0);
}
