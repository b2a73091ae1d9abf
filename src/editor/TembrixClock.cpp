// The recording's clock in the control panel: when the recording began (or,
// without a "vctr" chunk, when its file was last changed), and the time of day
// at which the selection's ends or the frame now playing were recorded. After
// cuts every time still tells the clock of that frame in the recording as it
// was opened, and a selection across a cut says how much of the recording lies
// between its ends beyond what it holds.
#include "editor/Tembrix.h"

#include "playback/SoundPlayThread.h"

#include <QDateTime>
#include <QLabel>
#include <QTimeZone>
#include <QToolButton>

namespace {

// A length of `ms` milliseconds as h…h:mm:ss,mmm.
QString durationOf(std::int64_t ms) {
  return QStringLiteral("%1:%2:%3,%4")
      .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
      .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// `frames` frames at `rate` in whole milliseconds, rounded to the nearest.
std::int64_t msOf(std::int64_t frames, std::uint32_t rate) { return (2000 * frames + rate) / (2 * std::int64_t{rate}); }

}  // namespace

QDateTime TFrameTembrix::clockOfLoaded(std::int64_t frame) const {
  // Whole milliseconds since 30.12.1899 00:00.
  const std::int64_t start = std::llround(static_cast<long double>(RecDT) * 86400000);
  return QDateTime(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc()).addMSecs(start + msOf(frame, arSampRate));
}

std::pair<std::int32_t, std::int32_t> TFrameTembrix::selectedFrames() const {
  const std::int32_t n1 = std::clamp<std::int32_t>(timeToFrame(TimeSelect.Lo), 0, arWAVENOP);
  return {n1, std::clamp<std::int32_t>(timeToFrame(TimeSelect.Hi), n1, arWAVENOP)};
}

void TFrameTembrix::UpdateClock() {
  if (arSampRate == 0) {  // nothing was loaded
    LabelClock->clear();
    return;
  }
  const QDateTime start = clockOfLoaded(0);
  const QString shown = start.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
  // A modification time marks when the file was written, not when its first
  // frame was recorded: no frame gets a clock time from it.
  if (!RecDTIsStart()) {
    LabelClock->setText(QStringLiteral("Файл изменён: ") + shown);
    return;
  }
  // The time of day to the millisecond, with its date when that is not the
  // recording's first day.
  const auto clock = [&](std::int64_t loaded) {
    const QDateTime t = clockOfLoaded(loaded);
    return t.toString(t.date() == start.date() ? QStringLiteral("HH:mm:ss,zzz")
                                               : QStringLiteral("dd.MM.yyyy HH:mm:ss,zzz"));
  };
  const auto ms = [this](std::int64_t frames) { return msOf(frames, arSampRate); };
  QString text = QStringLiteral("Начало записи: ") + shown;
  if (SoundPlayThread && StaticTextPlayPosition->isVisibleTo(this)) {
    text += QStringLiteral("\nВоспроизведение: ") + clock(LoadedFrameOf(playFrom_ + SoundPlayThread::pmmt.sample));
  } else if (SpeedButtonSelect->isChecked()) {
    const auto [n1, n2] = selectedFrames();
    // The end is where the last frame selected ends.
    const std::int64_t first = LoadedFrameOf(n1), end = n2 > n1 ? LoadedFrameOf(n2 - 1) + 1 : first;
    text += QStringLiteral("\nВыделено: %1 – %2 (%3,%4 с)")
                .arg(clock(first), clock(end))
                .arg(ms(n2 - n1) / 1000)
                .arg(ms(n2 - n1) % 1000, 3, 10, QLatin1Char('0'));
    if (end - first > n2 - n1) text += QStringLiteral(" с разрывом ") + durationOf(ms(end - first - (n2 - n1)));
  }
  LabelClock->setText(text);
}
