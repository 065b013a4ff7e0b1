/*
 * Builds the complete HTML documents of the desktop sign-in flow as strings. Each render function
 * assembles a body from its view, escaping the text it inserts, and passes it to one shared shell
 * that adds the head, the inline stylesheet and the brand line. The forms carry the flow's state
 * in hidden fields, so nothing is remembered here between requests. The security policy is
 * computed from the same stylesheet constant that the shell embeds, and the pages are styled only
 * when that policy and that text agree.
 */
#include "auth/connect_page.hpp"

#include "auth/encoding.hpp"

namespace moradune::server::auth {
namespace {

// These exact bytes, including the newline after the opening delimiter, are both embedded in the
// page and hashed for the policy, so an edit here updates both. The text goes into the style
// element unescaped and must not contain a closing style tag. Colours are custom properties that
// the dark block overrides. The dark rule for the tile has to follow the light one, since both
// have equal specificity and the later one wins.
constexpr std::string_view kStylesheet = R"css(
:root { color-scheme: light dark; --bg: #f4f5f7; --card: #ffffff; --text: #1b1d22; --muted: #5d6470;
  --line: #dfe2e8; --accent: #0f8f82; --accent-text: #ffffff; --error-bg: #fdecec; --error: #b42318;
  --ok: #0f8f82; --warn-bg: #fff6e0; --warn: #8a5a00; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #15171b; --card: #1f2228; --text: #eceef2; --muted: #a3aab6; --line: #343944;
    --accent: #2bb5a5; --accent-text: #08201d; --error-bg: #3a1d1d; --error: #ff9b91; --warn-bg: #3a2f14;
    --warn: #f3cd7a; }
}
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  padding: 24px; background: var(--bg); color: var(--text);
  font: 15px/1.6 "Hiragino Sans", "Noto Sans CJK JP", "Noto Sans JP", "Yu Gothic", system-ui, sans-serif; }
main { width: 100%; max-width: 420px; background: var(--card); border: 1px solid var(--line);
  border-radius: 16px; padding: 32px 28px; box-shadow: 0 12px 40px rgba(0, 0, 0, 0.08); }
.brand { display: flex; align-items: center; gap: 10px; font-weight: 700; font-size: 17px; margin-bottom: 20px; }
.mark { width: 32px; height: 32px; flex: none; }
.mark .tile { fill: #f8f4f0; }
@media (prefers-color-scheme: dark) { .mark .tile { fill: #252122; } }
h1 { font-size: 21px; line-height: 1.4; margin: 0 0 8px; }
p { margin: 0 0 16px; color: var(--muted); }
.alert { background: var(--error-bg); color: var(--error); border-radius: 10px; padding: 10px 12px;
  margin-bottom: 16px; }
.caution { background: var(--warn-bg); color: var(--warn); border-radius: 10px; padding: 10px 12px;
  margin-bottom: 20px; font-size: 13px; }
.providers { display: grid; gap: 10px; margin-bottom: 8px; }
.provider { display: block; text-align: center; text-decoration: none; font-weight: 600;
  border: 1px solid var(--line); border-radius: 10px; padding: 11px 12px; color: var(--text); }
.provider.requested { border-color: var(--accent); }
.provider:hover { background: var(--bg); }
.unavailable { font-size: 13px; color: var(--muted); border: 1px dashed var(--line); border-radius: 10px;
  padding: 9px 12px; }
.divider { display: flex; align-items: center; gap: 10px; color: var(--muted); font-size: 13px; margin: 20px 0 16px; }
.divider::before, .divider::after { content: ""; flex: 1; border-top: 1px solid var(--line); }
label { display: block; font-size: 13px; font-weight: 600; margin-bottom: 12px; }
input[type=email], input[type=password], input.code { display: block; width: 100%; margin-top: 6px; padding: 10px 12px;
  font: inherit; font-weight: 400; color: var(--text); background: var(--bg); border: 1px solid var(--line); border-radius: 10px; }
input.code { text-transform: uppercase; letter-spacing: 0.2em; font-size: 20px; text-align: center;
  font-family: ui-monospace, "SF Mono", "Noto Sans Mono", monospace; }
input:focus { outline: 2px solid var(--accent); outline-offset: 1px; }
.actions { display: grid; grid-template-columns: 1fr 1fr; gap: 10px; margin-top: 18px; }
button { font: inherit; font-weight: 600; border-radius: 10px; padding: 10px 12px; cursor: pointer;
  border: 1px solid var(--line); background: transparent; color: var(--text); }
button.primary { background: var(--accent); border-color: var(--accent); color: var(--accent-text); }
button.wide { width: 100%; }
button.link { border: none; padding: 6px 0; color: var(--muted); text-decoration: underline; font-weight: 400; }
.account { font-size: 17px; font-weight: 700; padding: 12px 14px; border: 1px solid var(--line);
  border-radius: 10px; margin-bottom: 16px; word-break: break-all; }
.account small { display: block; font-size: 13px; font-weight: 400; color: var(--muted); }
.note { font-size: 13px; margin: 14px 0 0; }
.done { color: var(--ok); }
.center { text-align: center; }
)css";

// The program's mark on its tile, as the planner draws it (the page loads nothing, so it is inline).
constexpr std::string_view kProgramMark =
    R"svg(<svg class="mark" viewBox="0 0 144 144" aria-hidden="true"><defs>)svg"
    R"svg(<linearGradient id="mark-stroke" x1="36" y1="112" x2="108" y2="40" gradientUnits="userSpaceOnUse">)svg"
    R"svg(<stop offset="0" stop-color="#0d9474"/><stop offset="0.55" stop-color="#3baf91"/>)svg"
    R"svg(<stop offset="1" stop-color="#f4826f"/></linearGradient></defs>)svg"
    R"svg(<rect class="tile" width="144" height="144" rx="34"/>)svg"
    R"svg(<path d="M40 110 L72 40 L104 110" fill="none" stroke="url(#mark-stroke)" stroke-width="20" )svg"
    R"svg(stroke-linecap="round" stroke-linejoin="round"/><circle cx="72" cy="94" r="6" fill="#f4826f"/></svg>)svg";

// Wraps a body in the document shell. The title is escaped here, so callers pass it raw; the body
// is inserted as it is, so callers must have escaped every piece of outside text in it. Nothing
// may be added between the style tags and the stylesheet, not even a space, or the browser's hash
// of the block would no longer match the policy and the page would lose its styling.
std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta name=\"referrer\" content=\"same-origin\"><title>" +
           html_escape(title) + " - Moradune</title><style>" + std::string(kStylesheet) +
           "</style></head><body><main>"
           "<div class=\"brand\">" +
           std::string(kProgramMark) + "Moradune</div>" + body + "</main></body></html>\n";
}

// Only the value is escaped; the name goes in as given and must be a plain literal. An empty value
// still produces a field, so the form posts the name with an empty string. A value of a"b becomes
// a&quot;b and cannot end the attribute early.
std::string hidden(const char* name, const std::string& value) {
    return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(value) + "\">";
}

// The state that every form of the flow posts back. The field names are a contract with whatever
// handles those posts, so renaming one here means changing the reader as well.
std::string flow_fields(const std::string& challenge, const std::string& provider, const std::string& csrf) {
    return hidden("challenge", challenge) + hidden("provider", provider) + hidden("csrf", csrf);
}

}  // namespace

// Offers two ways in: provider links first, then the e-mail form. The provider links are ordinary
// anchors, so the hidden fields do not travel with them; whatever they need must already be in
// start_url.
std::string render_sign_in(const SignInView& view) {
    std::string body =
        "<h1>デスクトップアプリにログイン</h1>"
        "<p>ログインが終わると、Moradune のデスクトップアプリが自動でログイン状態に切り替わります。</p>";
    // Tests whether an error is present, not whether it has text, so an empty string would still
    // draw an empty box.
    if (view.error) body += "<div class=\"alert\" role=\"alert\">" + html_escape(*view.error) + "</div>";

    body += "<div class=\"providers\">";
    // Each provider ends up as a link, a notice or nothing. With google configured and apple not,
    // a request for "apple" shows the google link and a notice about apple, while an empty request
    // shows the google link alone.
    for (const auto& provider : view.providers) {
        if (provider.configured) {
            // The requested provider only gets an accent border; the other configured ones stay
            // available.
            const bool requested = provider.id == view.provider;
            body += "<a class=\"provider" + std::string(requested ? " requested" : "") + "\" href=\"" +
                    html_escape(provider.start_url) + "\">" + html_escape(provider.label) + "で続ける</a>";
        } else if (provider.id == view.provider) {
            // Said only to whoever asked for this provider; an e-mail sign-in hears of none it lacks.
            body += "<div class=\"unavailable\">" + html_escape(provider.label) +
                    "でのログインは、このサーバーでは設定されていません。</div>";
        }
    }
    body += "</div>";

    // One form serves both sign-in and sign-up, and the pressed button's mode value tells them
    // apart. Sign-in must stay the first submit button, because pressing Enter in a field uses the
    // first one. The e-mail is filled in again after an error, but the password is not. The
    // required and length attributes are enforced by the browser alone and say nothing about what
    // a request really contains.
    body +=
        "<div class=\"divider\">メールアドレスとパスワードで</div>"
        "<form method=\"post\" action=\"/connect-desktop/password\">" +
        flow_fields(view.challenge, view.provider, view.csrf) +
        "<label>メールアドレス<input type=\"email\" name=\"email\" autocomplete=\"email\" required "
        "maxlength=\"254\" value=\"" +
        html_escape(view.email) +
        "\"></label>"
        "<label>パスワード<input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
        "required minlength=\"8\"></label>"
        "<div class=\"actions\"><button class=\"primary\" type=\"submit\" name=\"mode\" value=\"sign-in\">"
        "ログイン</button><button type=\"submit\" name=\"mode\" value=\"sign-up\">アカウントを作成</button></div>"
        "</form><p class=\"note\">はじめての方は、メールアドレスと8文字以上のパスワードを入れて"
        "「アカウントを作成」を押してください。</p>";
    return page("ログイン", body);
}

std::string render_confirm(const ConfirmView& view) {
    std::string body =
        "<h1>このアカウントでログインしますか？</h1>"
        "<p>このブラウザでログインしているアカウントで、Moradune のデスクトップアプリにログインします。</p>";
    if (view.error) body += "<div class=\"alert\" role=\"alert\">" + html_escape(*view.error) + "</div>";
    // This div stays open so that the optional name can sit inside it; the literal that starts the
    // caution box closes it.
    body += "<div class=\"account\">" + html_escape(view.email);
    if (!view.name.empty()) body += "<small>" + html_escape(view.name) + "</small>";
    // Switching accounts is a sibling form, because HTML forms cannot nest and the required code
    // field would block a submit button placed in the first form. Each form therefore needs its
    // own copy of the hidden fields. The stylesheet shows the code in capitals, but that is
    // display only: the posted value keeps the case in which it was typed. The limit of 12 leaves
    // room for three characters beyond the nine of the placeholder.
    body +=
        "</div><div class=\"caution\">デスクトップアプリで自分でログインを始めたときだけ続けてください。"
        "ほかの人から届いたリンクやコードで続けると、その人があなたのアカウントを使えるようになります。</div>"
        "<form method=\"post\" action=\"/connect-desktop/confirm\">" +
        flow_fields(view.challenge, view.provider, view.csrf) +
        "<label>アプリに表示されている確認コード<input class=\"code\" type=\"text\" name=\"code\" required "
        "autocomplete=\"one-time-code\" autocapitalize=\"characters\" spellcheck=\"false\" maxlength=\"12\" "
        "placeholder=\"XXXX-XXXX\" autofocus></label>"
        "<button class=\"primary wide\" type=\"submit\">このアカウントでログイン</button></form>"
        "<form method=\"post\" action=\"/connect-desktop/switch-account\" class=\"center\">" +
        flow_fields(view.challenge, view.provider, view.csrf) +
        "<button class=\"link\" type=\"submit\">別のアカウントを使う</button></form>";
    return page("ログインの確認", body);
}

// The success flag changes only the headline's colour class. The title is escaped here for the
// headline and handed on raw, since the shell escapes it again for the title element. Markup in
// the message appears as literal text.
std::string render_message(const std::string& title, const std::string& message, bool success) {
    return page(title, "<h1" + std::string(success ? " class=\"done\"" : "") + ">" + html_escape(title) + "</h1><p>" +
                           html_escape(message) + "</p>");
}

// Built on the first call and then shared; the reference stays valid for the rest of the program.
// Hashing needs libsodium, so the first call can throw, in which case the next call tries again.
const std::string& page_security_policy() {
    // With default-src 'none' the one hashed style block is all that may apply, so style
    // attributes would be ignored and new styling belongs in the stylesheet. The form, frame and
    // base directives do not fall back to default-src and must be spelled out.
    static const std::string policy = "default-src 'none'; style-src " + csp_hash_source(kStylesheet) +
                                      "; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
    return policy;
}

}  // namespace moradune::server::auth
