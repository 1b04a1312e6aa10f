// What the user chose for files like these before, as the working state
// uses it: the paired account's list, the list shown under History, and a
// choice forgotten or weakened at the user's word.
#include "app/app.h"
#include "app/learning.h"
#include "base/log.h"

namespace vintor {

std::string App::choiceAccount() {
  const Config c = st->config();
  // One list per account: the same computer paired with another business
  // has learnt nothing of that one's clients.
  return c.token.empty() ? "" : c.server + " " + c.business;
}

std::vector<Remembered> App::rememberedChoices() {
  const std::string account = choiceAccount();
  return account.empty() ? std::vector<Remembered>{} : choices_->of(account);
}

bool App::forgetChoice(const std::string& by, const std::string& key) {
  const std::string account = choiceAccount();
  if (account.empty()) return false;
  bool found = false;
  logIgnored(choices_->change(account, [&](std::vector<Remembered>& list) { return found = forget(list, by, key); }),
             ChoiceStore::kNotSaved);
  return found;
}

void App::weakenChoices(const std::vector<ChoiceKey>& keys) {
  if (keys.empty()) return;
  const std::string account = choiceAccount();
  if (account.empty()) return;
  logIgnored(choices_->change(account, [&](std::vector<Remembered>& list) {
               bool changed = false;
               for (const ChoiceKey& k : keys) changed = weaken(list, k.by, k.key) || changed;
               return changed;
             }),
             ChoiceStore::kNotSaved);
}

}  // namespace vintor
