// The editor frame of one audio window: one recording in memory (the document),
// its waveform and spectrogram views, the time selection, and the commands on the
// control panel.
//
// Use: construct the frame (this loads the signal-processing library; when it
// cannot be loaded the frame shows an error and ends the process with exit code 1),
// set arReportPath and arReverse, call InputWaveFile once, lay the frame out.
// Every handler runs on the GUI thread. An error a handler raises (a file error,
// "Файл уже существует. Невозможно перезаписать!") leaves the handler; when the
// handler ran for a control's event, the application's default error handler
// shows it.
//
// The frame holds the widgets and hands data to them. What it shows is worked
// out apart from any widget: the document and the time → frame conversion in
// TembrixDocument.h, the points of the two views in TembrixViews.h, the samples
// a playback receives in TembrixPlayRequest.h.
#pragma once

#include "chart/TChart.h"
#include "common/SharedTypes.h"
#include "editor/TembrixDocument.h"
#include "editor/TembrixViews.h"
#include "editor/TStaticText.h"
#include "platform/Dialogs.h"
#include "platform/Progress.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

class QAction;
class QCheckBox;
class QComboBox;
class QDateTime;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollBar;
class QThread;
class QTimer;
class QToolButton;
class QWheelEvent;
class TSoundPlayThread;
struct TPlayRequest;

namespace Tembrix {
// The smallest selection a drag leaves: the dragged marker stops this far
// from the other one.
constexpr double MinSelectionGap = 0.001;  // seconds
}  // namespace Tembrix

// Saving refused because the chosen name already exists.
class EFileExists : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The time selection: Lo ≤ Hi in seconds on the waveform's time axis, and the
// three controls that show it (owned by the frame, children of PanelDiagramms).
struct TTimeSelect {
  double Lo = 0;
  double Hi = 0;
  TStaticText* LoTimeLine = nullptr;
  TStaticText* HiTimeLine = nullptr;
  TStaticText* ColorLabel = nullptr;
};

// The frame holds one document (TembrixDocument.h), which alone writes the
// recording's fields; the ones the open flow uses are public to read.
class TFrameTembrix : public QFrame, private TTembrixDocument {
 public:
  explicit TFrameTembrix(QWidget* AOwner = nullptr);
  ~TFrameTembrix() override;

  // --- The document (public part) ---
  using TTembrixDocument::arReportPath;
  using TTembrixDocument::arReverse;
  using TTembrixDocument::arWAVENOP;
  using TTembrixDocument::arTimeLine;
  using TTembrixDocument::arLeftCH;
  using TTembrixDocument::arRightCH;
  using TTembrixDocument::SetMemoryProbe;
  using TTembrixDocument::NothingLoadedReason;
  using TTembrixDocument::LoadNotice;

  // Loads arReportPath and shows the whole recording. A file the reader rejects
  // leaves the document empty and the charts as they were; reader errors pass on.
  // A long load shows its progress window; when the user cancels it, the
  // document stays empty and Progress::ECancelled passes on.
  void InputWaveFile();

  using TTembrixDocument::timeToFrame;
  using TTembrixDocument::spanToFrames;

  // True while the document holds edits that no file has: it is not as it
  // was loaded or last saved successfully (undoing every cut since makes it so).
  bool isModified() const { return EditState() != savedState_; }
  // Whether "Сохранить в файл" can write this recording: only 16-bit ones.
  bool CanSave() const { return arBitsPerSample == 16; }
  // Whether the disk under the recording's samples failed (a cut met it, or a
  // page that was shown or played could not be read): it is never saved. The
  // frame asks a disk-backed recording every DamagePollMs while it shows it;
  // the first time, it says so in the failed cut's words, stops its playback,
  // and from then on "Вырезать", "Play" and "Сохранить в файл" are off.
  bool isDamaged() const { return Damage() != 0; }
  static constexpr int DamagePollMs = 300;

  // --- Components (the design's names) ---
  QFrame* ScrollBox1;
  QFrame* PanelDirect;
  QFrame* PanelDiagramms;
  TChart* Chart1;  // left waveform
  TChart* Chart3;  // left spectrogram
  TChart* Chart2;  // right waveform
  TChart* Chart4;  // right spectrogram
  TFastLineSeries* Series1;
  TFastLineSeries* Series2;
  TIsoSurfaceSeries* Series3;
  TIsoSurfaceSeries* Series4;
  TStaticText* StaticTextPlayPosition;
  QScrollBar* ScrollBar1;
  TLabel* LabelYChart;  // sizes itself to its text
  QComboBox* ComboBoxYChart;
  QPushButton* ButtonFileSave;
  QToolButton* SpeedButtonSelect;
  QPushButton* ButtonSelectCut;
  QPushButton* ButtonMore;
  QPushButton* ButtonLess;
  QPushButton* Button1;  // "Play"
  QPushButton* ButtonStop;
  QGroupBox* GroupBoxChannels;
  QCheckBox* CheckBoxChannel1;  // "Левый"
  QCheckBox* CheckBoxChannel2;  // "Правый"
  Dialogs::TFileDialog SaveDialog1{Dialogs::FileDialogKind::Save};
  // Beside the design: the recording's clock right of the channel choice, a
  // line below it that says when a cut cannot be undone, and the commands of
  // the charts' context menu (with their keys).
  QLabel* LabelClock;
  QLabel* LabelUndoNotice;
  QAction* ActionUndoCut;        // "Отменить вырезание", Ctrl+Z
  QAction* ActionRedoCut;        // "Повторить вырезание", Ctrl+Shift+Z and Ctrl+Y
  QAction* ActionSaveSelection;  // "Сохранить выделенное…", Ctrl+Shift+S

  // --- Handlers ---
  void SpeedButtonSelectClick(QObject* Sender);
  void ArrMouseMove(QObject* Sender, TShiftState Shift, int X, int Y);
  void ArrMouseLeave(QObject* Sender);
  void ArrMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void ArrMouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void ButtonMoreClick(QObject* Sender);
  void ButtonLessClick(QObject* Sender);
  void ScrollBar1Scroll(QObject* Sender, int ScrollCode, int& ScrollPos);
  void ButtonSelectCutClick(QObject* Sender);
  void ComboBoxYChartChange(QObject* Sender);
  void ButtonFileSaveClick(QObject* Sender);
  void Chart1MouseWheel(TChart* Sender, Qt::KeyboardModifiers Shift, int WheelDelta, QPoint MousePos, bool& Handled);
  void Chart2MouseWheel(TChart* Sender, Qt::KeyboardModifiers Shift, int WheelDelta, QPoint MousePos, bool& Handled);
  // Playback (TembrixPlayback.cpp).
  void Button1Click(QObject* Sender);
  void ButtonStopClick(QObject* Sender);
  // Undo, redo and saving the selection (TembrixHistory.cpp).
  void UndoCutClick(QObject* Sender);
  void RedoCutClick(QObject* Sender);
  void SaveSelectionClick(QObject* Sender);

  // The item selected in ComboBoxYChart, or −1 while its text matches no item
  // (after the user typed into it).
  int ComboBoxYChartItemIndex() const;

 private:
  friend struct TembrixTestAccess;  // tests and benchmarks look inside

  std::int32_t dn = 0;  // width of the current view in frames
  TTimeSelect TimeSelect;
  std::uint64_t savedState_ = 0;  // the document's EditState when it was loaded or saved
  std::int32_t shownN1_ = 0, shownN2_ = 0;  // the range last drawn
  std::int64_t playFrom_ = 0;  // the first frame of the playback this frame started last
  int wheelRest_ = 0;  // a turn of the wheel not yet a whole step
  QPointer<TSoundPlayThread> SoundPlayThread;  // the playback this frame started last; null once it ended
  QTimer* DamageWatch = nullptr;  // runs while a disk-backed recording's damage is not yet told

  void RepaintDiagramms(std::int32_t n1, std::int32_t n2);
  // "Увеличить" to frames n1 … n2 (TembrixCommands.cpp).
  void zoomTo(std::int32_t n1, std::int32_t n2);
  // Saves frames n1 … n2 − 1 to a new file the user chooses, under a progress
  // window that says `line`; false when nothing was written (a refusal told,
  // the dialog or the work cancelled). Errors pass on.
  bool saveFrames(std::int32_t n1, std::int32_t n2, const QString& line, Progress::TCancel cancel);
  // The selected frames n1 … n2 − 1, clipped to the recording.
  std::pair<std::int32_t, std::int32_t> selectedFrames() const;

  // Undo and redo (TembrixHistory.cpp): the view as it is, shown again, and
  // the commands and the notice that follow the document's history.
  TViewMemo viewMemo() const;
  void showView(const TViewMemo& view);
  void updateHistoryControls();
  template <class Work>
  void runHistoryStep(const QString& line, Work work);

  // Keys and the wheel (TembrixKeys.cpp).
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void wheelOverChart(QWidget* chart, QWheelEvent* event);
  void zoomAbout(std::int64_t frame, int halvings);
  void scrollToPosition(int position);

  // Shows the recording's start, and the selection's or the play position's
  // clock times (TembrixClock.cpp).
  void UpdateClock();
  // When frame `frame` of the recording as loaded was recorded, RecDT being
  // the recording's start.
  QDateTime clockOfLoaded(std::int64_t frame) const;
  void RepaintDiagAmplitude(std::int32_t n1, std::int32_t n2);
  void RepaintDiagFreq(std::int32_t n1, std::int32_t n2);
  // Empties all four charts: nothing is left to show.
  void clearCharts();
  void TimeSelectRedraw();

  // Tells of damage found while nothing else did (TembrixCommands.cpp).
  void WatchDamage();
  // Once the damage was told: no more watching, no playback, no command that
  // acts on the samples.
  void DamageTold();
  void disableDamagedCommands();

  void startPlayback(TPlayRequest Request);
  // Stops a playback of this frame and cuts it off from the controls
  // (TembrixPlayback.cpp).
  void StopPlaybackBeforeDestruction();

  // The construction, in its order.
  void createComponents();
  void loadSignalProcessingOrExit();
  void createSelectionMarkers();
  TStaticText* createMarker(bool line);
  void shareLeftAxisLabelRoom();
  void selectAutomaticScaleQuietly();
  void enableOnlyStartingControls();
};
