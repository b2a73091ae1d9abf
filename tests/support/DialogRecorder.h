// An answerer of the program's dialogs for tests: it records every message and
// question and answers file dialogs and questions from queues, instead of a person.
#pragma once

#include "platform/Dialogs.h"

#include <mutex>
#include <optional>
#include <vector>

namespace Dialogs {

class Recorder : public TAnswerer {
 public:
  void message(QWidget* /*owner*/, const Message& m) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(m);
  }
  // The next queued answer; an empty queue cancels.
  std::optional<QString> fileName(QWidget* /*owner*/, const TFileDialog& dialog) override {
    std::lock_guard lock(mutex_);
    filters_.push_back(dialog.Filter);
    if (answers_.empty()) return std::nullopt;
    const QString answer = answers_.front();
    answers_.erase(answers_.begin());
    if (answer.isNull()) return std::nullopt;  // a queued cancel
    return answer;
  }
  // The next queued button; an empty queue answers Escape.
  int question(QWidget* /*owner*/, const Question& q) override {
    std::lock_guard lock(mutex_);
    questions_.push_back(q);
    if (buttons_.empty()) return static_cast<int>(q.buttons.size()) - 1;
    const int answer = buttons_.front();
    buttons_.erase(buttons_.begin());
    return answer;
  }

  void queueFileName(std::optional<QString> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer ? (answer->isNull() ? QStringLiteral("") : *answer) : QString());
  }
  void queueAnswer(int button) {
    std::lock_guard lock(mutex_);
    buttons_.push_back(button);
  }
  std::vector<Question> questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }
  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The Filter of each file dialog asked, in order.
  std::vector<QString> dialogFilters() const {
    std::lock_guard lock(mutex_);
    return filters_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
    answers_.clear();
    filters_.clear();
    questions_.clear();
    buttons_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
  std::vector<QString> answers_;  // a null string stands for "cancel"
  std::vector<QString> filters_;
  std::vector<Question> questions_;
  std::vector<int> buttons_;
};

}  // namespace Dialogs
