#pragma once
// Answers the account dialogs' modal runs in order: each step gets the dialog (initialised, not
// shown) and returns its result. A run with no step left is cancelled.
#include <QDialog>
#include <deque>
#include <functional>

#include "console/accountsettings/ModalDialog.h"

class ModalScript {
 public:
  using Step = std::function<int(QDialog&)>;
  ModalScript() {
    accountui::SetModalRunner([this](QDialog& d) {
      ++runs;
      if (steps.empty()) return 2;
      Step step = std::move(steps.front());
      steps.pop_front();
      return step(d);
    });
  }
  ~ModalScript() { accountui::SetModalRunner(nullptr); }
  ModalScript& Then(Step step) {
    steps.push_back(std::move(step));
    return *this;
  }
  // A step for a dialog of type D: `act` works on it, then OK (accept) or Cancel.
  template <typename D>
  ModalScript& On(std::function<void(D&)> act, bool ok = true) {
    return Then([act, ok](QDialog& d) {
      D* dlg = dynamic_cast<D*>(&d);
      if (!dlg) return 2;
      if (act) act(*dlg);
      if (ok) dlg->accept();
      else dlg->reject();
      return dlg->result();
    });
  }
  std::deque<Step> steps;
  int runs = 0;
};
