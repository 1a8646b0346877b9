// The sign-in form of the right column: name, password, SIGN IN and CREATE ACCOUNT.
#include <string>

#include "main/panel_rows.h"
#include "main/panels.h"
#include "main/widgets.h"
#include "platform/text.h"
#include "style/palette.h"
#include "text/catalog.h"

namespace kestrune::ui {

void draw_signin_panel(ImVec2 min, ImVec2 max, const FrameSnapshot& snap, UiState& ui, Actions& actions) {
  begin_area("##signin", min, max, false);
  const float w = ImGui::GetContentRegionAvail().x;

  spaced_text(text::tr("PLAY WITH FRIENDS"), 12.0f, 1.5f, kMutedText);
  space(8);
  wrapped_text(text::tr("Sign in to see who is online and start a party."), 14.0f, kMutedText);
  space(16);
  // Enter in the name field only ends its editing; the toolkit handles that.
  text_field("##signin_name", ui.signin_name, text::tr("Name"), w, 34);
  space(8);
  TextFieldResult password = text_field("##signin_password", ui.signin_password, text::tr("Password"), w, 34, true);
  // Decided after the fields, so this frame's typing counts for Enter and the buttons alike.
  const std::string name = trim_unicode_space(ui.signin_name);
  const bool can_submit = !snap.shared.signing_in && !name.empty() && !ui.signin_password.empty();
  // The password field gives up focus on Enter; that together with an Enter press in this
  // frame's input is the request.
  bool submit = password.lost_focus && enter_pressed_this_frame() && can_submit;
  space(16);

  const float bw = (w - 8.0f) * 0.5f;
  // One ID for both labels, so the keyboard focus stays on the button while it changes.
  const std::string submit_label =
      std::string(snap.shared.signing_in ? text::tr("SIGNING IN") : text::tr("SIGN IN")) + "###submit";
  if (action_button(submit_label.c_str(), false, ImVec2(bw, 34), can_submit)) submit = true;
  ImGui::SameLine(0.0f, 8.0f);
  bool create = action_button(text::tr("CREATE ACCOUNT"), false, ImVec2(bw, 34), can_submit);
  tooltip(text::tr("Makes a new account with this name and password"));

  if (submit || create) {
    // The session layer marks the attempt as running and clears the old error; the
    // password leaves the buffer now, before any answer.
    actions.start_sign_in(name, ui.signin_password, create);
    ui.signin_password.clear();
  }

  space(8);
  error_line(snap);
  end_area();
}

}  // namespace kestrune::ui
