// The party, the party invites and the friend requests at the top of the friends list.
#include <string>
#include <string_view>

#include "main/panel_rows.h"
#include "main/panels.h"
#include "main/widgets.h"
#include "session/session.h"
#include "style/palette.h"
#include "text/catalog.h"

namespace kestrune::ui {
namespace {

void party_section(const Party& party, Actions& actions) {
  section_caption(text::format(text::trn("PARTY  \u00B7  {count} OF {limit}", "PARTY  \u00B7  {count} OF {limit}",
                                         kPartySizeLimit),
                               {{"count", std::to_string(party.members.size())},
                                {"limit", std::to_string(kPartySizeLimit)}}));
  ImGui::PushID("party");
  for (std::size_t i = 0; i < party.members.size(); ++i) {
    const std::string& member = party.members[i];
    push_row_id(i, member);
    Row row = begin_row(false);
    if (member == party.leader) row_text(row, text::tr("LEADER"), 12.0f, 1.5f, kMutedText);
    row_name(row, ColorAccent, member);
    end_row(row);
    pop_row_id();
  }
  Row row = begin_row(false);
  ImGui::SetCursorScreenPos(ImVec2(row.min.x + kRowInset, row.min.y + 4.0f));
  if (action_button(text::tr("LEAVE PARTY"), false)) actions.plain_request(std::string(endpoint::kPartyLeave));
  end_row(row);
  ImGui::PopID();
}

// One invite or request row: name with a magenta dot, then "×" and the answer button on the
// right.
void answer_row(const std::string& name, std::size_t place, const char* answer, bool answer_enabled,
                std::string_view answer_endpoint, std::string_view decline_endpoint, Actions& actions) {
  push_row_id(place, name);
  Row row = begin_row(true);
  if (row_button(row, "\u00D7", false)) actions.name_request(std::string(decline_endpoint), name);
  tooltip(text::tr("Decline"));
  row_gap(row, 8);
  if (row_button(row, answer, true, answer_enabled)) actions.name_request(std::string(answer_endpoint), name);
  row_name(row, kMagenta, name);
  end_row(row);
  pop_row_id();
}

}  // namespace

void draw_party_sections(const FrameSnapshot& snap, Actions& actions) {
  const Snapshot& lobby = snap.shared.lobby;
  if (lobby.party) party_section(*lobby.party, actions);

  if (!lobby.invites.empty()) {
    section_caption(text::tr("PARTY INVITES"));
    ImGui::PushID("invites");
    for (std::size_t i = 0; i < lobby.invites.size(); ++i)
      answer_row(lobby.invites[i], i, text::tr("JOIN"), !snap.game_running(), endpoint::kPartyJoin, endpoint::kPartyDecline, actions);
    ImGui::PopID();
  }

  if (!lobby.requests_in.empty()) {
    section_caption(text::tr("FRIEND REQUESTS"));
    ImGui::PushID("requests");
    for (std::size_t i = 0; i < lobby.requests_in.size(); ++i)
      answer_row(lobby.requests_in[i], i, text::tr("ACCEPT"), true, endpoint::kFriendsAccept, endpoint::kFriendsRemove, actions);
    ImGui::PopID();
  }
}

}  // namespace kestrune::ui
