// The right column while signed in: header with SIGN OUT, the lobby warning, the scrolling
// list (party sections, friends, outgoing requests) and the add-friend row.
#include <algorithm>
#include <string>

#include "main/panel_rows.h"
#include "main/panels.h"
#include "main/widgets.h"
#include "platform/text.h"
#include "session/session.h"
#include "style/palette.h"
#include "text/catalog.h"

namespace kestrune::ui {
namespace {

bool in_own_party(const FrameSnapshot& snap, const std::string& name) {
  const auto& party = snap.shared.lobby.party;
  return party && std::find(party->members.begin(), party->members.end(), name) != party->members.end();
}

struct StatusLook {
  const char* text;
  ImU32 dot;
};

// A friend already in the player's party reads "in your party" whether the lobby calls
// them online or in a party.
StatusLook status_look(FriendStatus status, bool own_party) {
  switch (status) {
    case FriendStatus::InGame:
      return {text::tr("in game"), kMagenta};
    case FriendStatus::InParty:
      return {own_party ? text::tr("in your party") : text::tr("in a party"), ColorAccent};
    case FriendStatus::Online:
      return own_party ? StatusLook{text::tr("in your party"), ColorAccent} : StatusLook{text::tr("online"), kOnlineGreen};
    case FriendStatus::Offline:
      break;
  }
  return {text::tr("offline"), kOfflineDot};
}

bool can_invite(const FrameSnapshot& snap, const Friend& f, bool own_party) {
  bool available = f.status == FriendStatus::Online || f.status == FriendStatus::InParty;
  bool room = !snap.shared.lobby.party || snap.shared.lobby.party->members.size() < kPartySizeLimit;
  return available && !own_party && room && !snap.game_running();
}

void header(const FrameSnapshot& snap, Actions& actions) {
  Row row = begin_row(false);
  if (row_button(row, text::tr("SIGN OUT"), false)) actions.sign_out();
  const float name_width = std::max(0.0f, row.right - 8.0f - row.min.x - kRowInset);
  ImGui::SetCursorScreenPos(
      ImVec2(placed_x(row, row.min.x + kRowInset, name_width), row.min.y + (kRowHeight - 20.0f) * 0.5f));
  truncated_text(snap.account_name(), 20.0f, kBrightText, name_width);
  end_row(row);
}

void friend_row(const FrameSnapshot& snap, const Friend& f, std::size_t place, Actions& actions) {
  push_row_id(place, f.name);
  Row row = begin_row(true);
  bool own_party = in_own_party(snap, f.name);
  StatusLook look = status_look(f.status, own_party);
  // The row's hint comes first so a button's own tooltip replaces it while that is hovered.
  row_tooltip(text::tr("Right-click for more"), row.min, row.max);
  if (row.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup("##friend_menu");

  if (can_invite(snap, f, own_party)) {
    if (row_button(row, text::tr("INVITE"), true)) actions.name_request(std::string(endpoint::kPartyInvite), f.name);
    tooltip(text::tr("Invite to your party"));
  } else {
    row_text(row, look.text, 14.0f, 0.0f, kMutedText);
  }
  row_name(row, look.dot, f.name);
  end_row(row);

  if (ImGui::BeginPopup("##friend_menu")) {
    if (ImGui::MenuItem(text::tr("Remove friend"))) actions.name_request(std::string(endpoint::kFriendsRemove), f.name);
    // The toolkit's keyboard navigation, which would close it on Escape, is off.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  pop_row_id();
}

void outgoing_row(const std::string& name, std::size_t place, Actions& actions) {
  push_row_id(place, name);
  Row row = begin_row(true);
  if (row_button(row, "\u00D7", false)) actions.name_request(std::string(endpoint::kFriendsRemove), name);
  tooltip(text::tr("Take the request back"));
  row_gap(row, 8);
  row_text(row, text::tr("asked"), 14.0f, 0.0f, kMutedText);
  row_name(row, kOfflineDot, name);
  end_row(row);
  pop_row_id();
}

void friends_section(const FrameSnapshot& snap, Actions& actions) {
  const Snapshot& lobby = snap.shared.lobby;
  auto online = std::count_if(lobby.friends.begin(), lobby.friends.end(),
                              [](const Friend& f) { return f.status != FriendStatus::Offline; });
  section_caption(text::format(text::trn("FRIENDS  \u00B7  {count} ONLINE", "FRIENDS  \u00B7  {count} ONLINE", online),
                               {{"count", std::to_string(online)}}));
  ImGui::PushID("friends");
  for (std::size_t i = 0; i < lobby.friends.size(); ++i) friend_row(snap, lobby.friends[i], i, actions);
  ImGui::PopID();
  if (lobby.friends.empty() && lobby.requests_out.empty()) {
    wrapped_text(text::tr("No friends yet. Add one by name below."), 14.0f, kMutedText);
  }
  ImGui::PushID("outgoing");
  for (std::size_t i = 0; i < lobby.requests_out.size(); ++i) outgoing_row(lobby.requests_out[i], i, actions);
  ImGui::PopID();
}

void add_friend_area(const FrameSnapshot& snap, UiState& ui, Actions& actions) {
  space(8);
  float w = ImGui::GetContentRegionAvail().x;
  // The button keeps its 56 points, or as much as its label needs in a longer language.
  const char* add = text::tr("ADD");
  const float add_width = std::max(56.0f, spaced_text_size(add, 12.0f, 1.0f).x + 2 * ImGui::GetStyle().FramePadding.x);
  TextFieldResult field =
      text_field("##friend_name", ui.friend_name, text::tr("Add a friend by name"), w - add_width - 8.0f, 34);
  bool asked = field.lost_focus && enter_pressed_this_frame();
  ImGui::SameLine(0.0f, 8.0f);
  if (action_button(add, true, ImVec2(add_width, 34))) asked = true;
  if (asked) {
    // Only spaces: nothing is sent and the field keeps them.
    std::string name = trim_unicode_space(ui.friend_name);
    if (!name.empty()) {
      actions.name_request(std::string(endpoint::kFriendsRequest), name);
      ui.friend_name.clear();
    }
  }
  space(8);
  error_line(snap);
}

}  // namespace

void draw_friends_panel(ImVec2 list_min, ImVec2 list_max, ImVec2 add_min, ImVec2 add_max, const FrameSnapshot& snap,
                        UiState& ui, Actions& actions) {
  begin_area("##friends_list", list_min, list_max, false);
  header(snap, actions);
  if (!snap.shared.reachable) spaced_text(text::tr("Lobby not reached. Trying again."), 14.0f, 0.0f, kErrorRed);
  ImVec2 rest = ImGui::GetContentRegionAvail();
  if (rest.y > 0.0f) {
    ImGui::BeginChild("##friends_scroll", rest, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    draw_party_sections(snap, actions);
    friends_section(snap, actions);
    ImGui::EndChild();
  }
  end_area();

  begin_area("##add_friend", add_min, add_max, false);
  add_friend_area(snap, ui, actions);
  end_area();
}

}  // namespace kestrune::ui
