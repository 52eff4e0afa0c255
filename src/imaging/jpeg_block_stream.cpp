#include "imaging/jpeg_block_stream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "imaging/jpeg_lib.h"
#include "util/error.h"
#include "util/files.h"

namespace tarvik {

using jpeglib::Compressor;
using jpeglib::Decompressor;
using jpeglib::FileSource;

namespace {

// iMCU rows the ring holds at most, and the bytes it may take: the writers of a row of parts
// read the same rows at once, so a few rows ahead keep every thread busy.
constexpr int MaxRingRows = 16;
constexpr std::size_t RingBytes = std::size_t{64} << 20;
// iMCU rows of a part's ring while a canvas is written: its one reader takes them in order.
constexpr int PartRingRows = 4;
// A part's stream beside its ring: two file buffers, two decoders' tables and a thread's stack.
constexpr std::int64_t PartStreamBytes = std::int64_t{256} << 10;

int DivRoundUp(int a, int b) { return (a + b - 1) / b; }

}  // namespace

struct JpegBlockStream::State {
  State(ReadableFile file, const ReadLimits& limits)
      : File(std::move(file)), Decoder(Source.Pub, File.Path()), Header(HeaderSource.Pub, File.Path()), Limits(limits) {
    // Both read the one descriptor, each at an offset of its own.
    Source.Attach(File.Fd(), true);
    HeaderSource.Attach(File.Fd(), true);
  }

  // One component's rows of blocks in the ring: Slots x V rows of Wide blocks.
  struct Component {
    int H = 1;
    int V = 1;
    int Wide = 0;
    std::unique_ptr<JBLOCK[]> Blocks;
    std::vector<JBLOCKROW> Rows;
    std::vector<int> SlotRow;  // the iMCU row each slot holds, -1 for none
  };
  // What libjpeg takes for a virtual array: the decoder's of a component, or a writer's view of
  // one at its rectangle's offset.
  struct Array {
    State* Owner = nullptr;
    int Component = 0;
    int Writer = -1;
    int X0 = 0;  // blocks
    int Y0 = 0;  // iMCU rows
    std::vector<JBLOCKROW> Rows;
  };
  struct Writer {
    int Top = 0;  // iMCU rows [Top, Bottom)
    int Bottom = 0;
    int Next = 0;  // the first row it still needs
    bool Started = false;
    bool Done = false;
  };

  ReadableFile File;
  FileSource Source;
  Decompressor Decoder;
  // The same file with only its header read: what the writers copy the coding from, which the
  // decoder, busy on another thread, changes as it goes.
  FileSource HeaderSource;
  Decompressor Header;
  ReadLimits Limits;
  JpegCoding Coding;
  JpegMetadata Metadata;
  bool Used = false;

  std::vector<Component> Components;
  int Slots = 0;
  int TotalRows = 0;
  std::vector<Array> DecoderArrays;
  int ArraysAsked = 0;

  std::mutex Mutex;
  // Writers and the coordinator wait for rows decoded (and rows asked for); the decoder alone
  // waits for a slot its writers have left.
  std::condition_variable RowsReady;
  std::condition_variable SlotsFreed;
  bool DecoderWaiting = false;
  int Requested = -1;  // the last iMCU row the decoder asked for
  int Decoded = 0;     // iMCU rows complete
  bool DecoderDone = false;
  bool Failed = false;
  std::exception_ptr RowFailure;  // raised in a libjpeg callback, rethrown after its step
  std::vector<Writer> Writers;
  std::vector<int> Order;    // writers by their top row
  std::size_t Admitted = 0;  // Order[0, Admitted) may read rows the decoder has asked for
  std::vector<int> Active;   // admitted and not done

  // Whether no writer still needs iMCU row `row`.
  bool Released(int row) const {
    return std::all_of(Active.begin(), Active.end(), [this, row](int index) {
      const Writer& w = Writers[static_cast<std::size_t>(index)];
      return w.Done || w.Bottom <= row || w.Top > row || w.Next > row;
    });
  }

  // Writers whose top row the decoder has reached are admitted: the ring keeps their rows.
  void Admit(int row) {
    while (Admitted < Order.size() && Writers[static_cast<std::size_t>(Order[Admitted])].Top <= row) {
      Active.push_back(Order[Admitted++]);
    }
  }

  void Finish(int index) {
    Writers[static_cast<std::size_t>(index)].Done = true;
    std::erase(Active, index);
    SlotsFreed.notify_one();
    RowsReady.notify_all();
  }

  // Rows [Decoded, upTo) are complete: checked, then given to the writers.
  void Complete(int upTo) {
    for (int row = Decoded; row < upTo; ++row) {
      for (std::size_t c = 0; c < Components.size(); ++c) {
        const Component& component = Components[c];
        const int slot = row % Slots;
        for (int k = 0; k < component.V; ++k) {
          jpeglib::CheckCodableBlocks(component.Rows[static_cast<std::size_t>(slot * component.V + k)], component.Wide,
                                      File.Path(), static_cast<int>(c), row * component.V + k);
        }
      }
    }
    const std::lock_guard lock(Mutex);
    Decoded = std::max(Decoded, upTo);
    RowsReady.notify_all();
  }

  // The decoder's rows of component c for iMCU row `row`: waits until the slot is free, clears it.
  JBLOCKARRAY DecoderRows(int c, int row) {
    if (row > Decoded) {
      Decoder.CheckArithmeticEnd();
      Complete(row);
    }
    Component& component = Components[static_cast<std::size_t>(c)];
    const int slot = row % Slots;
    std::unique_lock lock(Mutex);
    if (row > Requested) {
      Requested = row;
      Admit(row);
      RowsReady.notify_all();
    }
    const int held = component.SlotRow[static_cast<std::size_t>(slot)];
    if (held != row) {
      DecoderWaiting = true;
      SlotsFreed.wait(lock, [&] { return held < 0 || Released(held); });
      DecoderWaiting = false;
      component.SlotRow[static_cast<std::size_t>(slot)] = row;
      lock.unlock();
      // libjpeg writes only the coefficients that are not zero.
      std::memset(component.Rows[static_cast<std::size_t>(slot * component.V)], 0,
                  sizeof(JBLOCK) * static_cast<std::size_t>(component.Wide) * static_cast<std::size_t>(component.V));
    }
    return &component.Rows[static_cast<std::size_t>(slot * component.V)];
  }

  // A writer's rows of its array for iMCU row `row` of the picture; null when the decode failed.
  JBLOCKARRAY WriterRows(Array& array, int row) {
    {
      std::unique_lock lock(Mutex);
      Writer& writer = Writers[static_cast<std::size_t>(array.Writer)];
      if (row > writer.Next) {
        writer.Next = row;
        if (DecoderWaiting) SlotsFreed.notify_one();
      }
      RowsReady.wait(lock, [&] { return Failed || Decoded > row; });
      if (Failed) return nullptr;
    }
    const Component& component = Components[static_cast<std::size_t>(array.Component)];
    const int slot = row % Slots;
    for (int k = 0; k < component.V; ++k) {
      array.Rows[static_cast<std::size_t>(k)] = component.Rows[static_cast<std::size_t>(slot * component.V + k)] +
                                                array.X0;
    }
    return array.Rows.data();
  }
};

namespace {

using State = JpegBlockStream::State;

jvirt_barray_ptr RequestDecoderArray(j_common_ptr info, int, boolean, JDIMENSION, JDIMENSION, JDIMENSION) {
  auto& state = *static_cast<State*>(info->client_data);
  if (state.ArraysAsked >= static_cast<int>(state.DecoderArrays.size())) ERREXIT(info, JERR_NOT_COMPILED);
  return reinterpret_cast<jvirt_barray_ptr>(&state.DecoderArrays[static_cast<std::size_t>(state.ArraysAsked++)]);
}

JBLOCKARRAY AccessDecoderArray(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION, boolean) {
  auto& handle = *reinterpret_cast<State::Array*>(array);
  State& state = *handle.Owner;
  const int v = state.Components[static_cast<std::size_t>(handle.Component)].V;
  try {
    return state.DecoderRows(handle.Component, static_cast<int>(startRow) / v);
  } catch (...) {
    state.RowFailure = std::current_exception();
  }
  ERREXIT(info, JERR_BAD_DCT_COEF);
  return nullptr;
}

JBLOCKARRAY AccessWriterArray(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION, boolean) {
  auto& handle = *reinterpret_cast<State::Array*>(array);
  State& state = *handle.Owner;
  const int v = state.Components[static_cast<std::size_t>(handle.Component)].V;
  JBLOCKARRAY rows = state.WriterRows(handle, handle.Y0 + static_cast<int>(startRow) / v);
  // The decode failed: the writer stops; the decoder's failure is the one reported.
  if (!rows) ERREXIT(info, JERR_INPUT_EOF);
  return rows;
}

void NoArraysToRealize(j_common_ptr) {}

}  // namespace

JpegBlockStream::JpegBlockStream(const std::string& path, const ReadLimits& limits)
    : JpegBlockStream(ReadableFile(path), limits) {}

JpegBlockStream::JpegBlockStream(ReadableFile file, const ReadLimits& limits)
    : State_(std::make_unique<State>(std::move(file), limits)) {
  State& state = *State_;
  NamingFile(state.File.Path(), [&state] {
    Decompressor& decoder = state.Decoder;
    // Nothing is held whole but the ring: any size the format takes.
    jpeglib::ReadCheckedHeader(
        decoder, [&state](jpeglib::ScanCounter& counter) { jpeglib::CountFileScans(state.File.Fd(), counter); },
        MaxBitmapPixels);
    decoder.SetFailOn(jpeglib::JpegFailOn::TruncatedOrMarker);
    state.Metadata = decoder.ReadMetadata();
    state.Coding = jpeglib::CodingOf(decoder.Info(), state.Metadata.Orientation, decoder.HasMultipleScans());
    state.Header.ReadHeader();
  });
}

JpegBlockStream::~JpegBlockStream() = default;

bool JpegBlockStream::Streams(const JpegCoding& coding) { return !coding.Progressive && coding.Orientation == 1; }

const JpegCoding& JpegBlockStream::Coding() const { return State_->Coding; }
const JpegMetadata& JpegBlockStream::Metadata() const { return State_->Metadata; }
int JpegBlockStream::Width() const { return State_->Coding.StoredWidth; }
int JpegBlockStream::Height() const { return State_->Coding.StoredHeight; }

namespace {

// Writes one rectangle from the ring; its failure stays in it.
void WriteRectangle(State& state, int index, JpegBlockStream::Rectangle& rectangle) {
  const JpegCoding& coding = state.Coding;
  try {
    rectangle.File = rectangle.Open();
    Compressor encoder(*rectangle.File);
    auto& info = encoder.Info();
    jpeglib::CopyCoding(encoder, state.Header.Info(), rectangle.Stored.Width(), rectangle.Stored.Height());
    info.mem->access_virt_barray = AccessWriterArray;
    std::vector<State::Array> arrays(state.Components.size());
    std::vector<jvirt_barray_ptr> pointers;
    for (std::size_t c = 0; c < arrays.size(); ++c) {
      State::Array& array = arrays[c];
      array.Owner = &state;
      array.Component = static_cast<int>(c);
      array.Writer = index;
      array.X0 = rectangle.Stored.Left / coding.McuWidth() * state.Components[c].H;
      array.Y0 = rectangle.Stored.Top / coding.McuHeight();
      array.Rows.resize(static_cast<std::size_t>(state.Components[c].V));
      pointers.push_back(reinterpret_cast<jvirt_barray_ptr>(&array));
    }
    encoder.Step([&] { jpeg_write_coefficients(&info, pointers.data()); });
    encoder.WriteMarkers(rectangle.Markers);
    encoder.Finish();
    rectangle.File->Close();
  } catch (...) {
    rectangle.Failure = std::current_exception();
    rectangle.File.reset();
  }
  const std::lock_guard lock(state.Mutex);
  state.Finish(index);
}

}  // namespace

namespace {

// Lays out the ring and serves the decoder's arrays from it.
void SetUpRing(State& state, int ringRows) {
  if (state.Used) throw Error("JPEG block stream read twice");
  state.Used = true;
  const JpegCoding& coding = state.Coding;
  auto& info = state.Decoder.Info();
  const int columns = DivRoundUp(coding.StoredWidth, coding.McuWidth());
  state.TotalRows = DivRoundUp(coding.StoredHeight, coding.McuHeight());
  std::size_t rowBytes = 0;
  for (const JpegCoding::Component& c : coding.Components) {
    rowBytes += sizeof(JBLOCK) * static_cast<std::size_t>(c.H * columns) * static_cast<std::size_t>(c.V);
  }
  const int fitting = static_cast<int>(std::max<std::size_t>(RingBytes / std::max<std::size_t>(rowBytes, 1), 2));
  state.Slots = std::clamp(ringRows > 0 ? ringRows : std::min(MaxRingRows, fitting), 2, std::max(state.TotalRows, 2));
  for (std::size_t c = 0; c < coding.Components.size(); ++c) {
    State::Component component;
    component.H = coding.Components[c].H;
    component.V = coding.Components[c].V;
    component.Wide = component.H * columns;
    const std::size_t rows = static_cast<std::size_t>(state.Slots) * static_cast<std::size_t>(component.V);
    component.Blocks = std::make_unique<JBLOCK[]>(rows * static_cast<std::size_t>(component.Wide));
    for (std::size_t y = 0; y < rows; ++y) {
      component.Rows.push_back(component.Blocks.get() + y * static_cast<std::size_t>(component.Wide));
    }
    component.SlotRow.assign(static_cast<std::size_t>(state.Slots), -1);
    state.Components.push_back(std::move(component));
    State::Array array;
    array.Owner = &state;
    array.Component = static_cast<int>(c);
    state.DecoderArrays.push_back(std::move(array));
  }
  info.client_data = &state;
  info.mem->request_virt_barray = RequestDecoderArray;
  info.mem->access_virt_barray = AccessDecoderArray;
  info.mem->realize_virt_arrays = NoArraysToRealize;
}

// Registers a reader of iMCU rows [top, bottom), in the order of the decode's rows.
void AddWriter(State& state, int top, int bottom) {
  state.Order.push_back(static_cast<int>(state.Writers.size()));
  State::Writer writer;
  writer.Top = top;
  writer.Bottom = bottom;
  writer.Next = top;
  state.Writers.push_back(writer);
}

// Decodes the file through the ring on a thread of its own; its failure is kept in `failure`.
std::thread StartDecoder(State& state, std::exception_ptr& failure) {
  std::stable_sort(state.Order.begin(), state.Order.end(),
                   [&state](int a, int b) { return state.Writers[a].Top < state.Writers[b].Top; });
  return std::thread([&state, &failure] {
    try {
      NamingFile(state.File.Path(), [&state] {
        try {
          state.Decoder.Step([&state] { jpeg_read_coefficients(&state.Decoder.Info()); });
          state.Decoder.Finish();
        } catch (...) {
          if (state.RowFailure) std::rethrow_exception(state.RowFailure);
          throw;
        }
        state.Complete(state.TotalRows);
      });
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(state.Mutex);
    state.DecoderDone = true;
    if (failure) state.Failed = true;
    state.RowsReady.notify_all();
  });
}

}  // namespace

void JpegBlockStream::Write(std::vector<Rectangle>& rectangles, const std::function<void()>& tick, int ringRows) {
  State& state = *State_;
  SetUpRing(state, ringRows);
  const JpegCoding& coding = state.Coding;
  for (const Rectangle& rectangle : rectangles) {
    AddWriter(state, rectangle.Stored.Top / coding.McuHeight(),
              DivRoundUp(rectangle.Stored.Bottom, coding.McuHeight()));
  }
  std::exception_ptr decoderFailure;
  std::thread decoder = StartDecoder(state, decoderFailure);

  // Writers start once admitted (the decode has reached their top row); finished ones are
  // joined as they go, so threads do not pile up.
  std::vector<std::thread> threads(rectangles.size());
  std::size_t started = 0;
  std::size_t joined = 0;
  for (;;) {
    std::vector<int> start;
    bool finished = false;
    {
      std::unique_lock lock(state.Mutex);
      state.RowsReady.wait_for(lock, std::chrono::milliseconds(50));
      if (state.Failed) {
        // Writers not started have nothing to wait for.
        for (std::size_t i = started; i < state.Order.size(); ++i) state.Writers[state.Order[i]].Done = true;
        state.Active.clear();
        started = state.Order.size();
      }
      for (; started < state.Admitted; ++started) start.push_back(state.Order[started]);
      while (joined < started && state.Writers[state.Order[joined]].Done) {
        const auto index = static_cast<std::size_t>(state.Order[joined++]);
        if (threads[index].joinable()) {
          lock.unlock();
          threads[index].join();
          lock.lock();
        }
      }
      finished = state.DecoderDone && joined == state.Order.size();
    }
    for (int index : start) {
      threads[static_cast<std::size_t>(index)] =
          std::thread(WriteRectangle, std::ref(state), index, std::ref(rectangles[static_cast<std::size_t>(index)]));
    }
    if (finished) break;
    if (tick) tick();
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  decoder.join();
  if (decoderFailure) std::rethrow_exception(decoderFailure);
}

namespace {

// Parts' blocks streamed into the rows of a picture being written, one iMCU row at a time.
class CanvasRun {
 public:
  CanvasRun(int width, const std::vector<CanvasPart>& placed, const ReadLimits& limits)
      : Placed_(placed), Limits_(limits) {
    Parts_.resize(placed.size());
    // The first part's header gives the coding, which every part shares.
    Open(0);
    First_ = Parts_[0].Stream->Coding();
    const JpegCoding& coding = First_;
    McuWidth_ = coding.McuWidth();
    McuHeight_ = coding.McuHeight();
    const int columns = DivRoundUp(width, McuWidth_);
    for (const JpegCoding::Component& c : coding.Components) {
      Row row;
      row.V = c.V;
      row.Wide = c.H * columns;
      row.Blocks = std::make_unique<JBLOCK[]>(static_cast<std::size_t>(row.Wide) * static_cast<std::size_t>(row.V));
      for (int k = 0; k < row.V; ++k) row.Rows.push_back(row.Blocks.get() + static_cast<std::size_t>(k * row.Wide));
      Components_.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
      Part& part = Parts_[i];
      part.TopRow = placed[i].Top / McuHeight_;
      for (const JpegCoding::Component& c : coding.Components) part.X0.push_back(placed[i].Left / McuWidth_ * c.H);
    }
    for (std::size_t c = 0; c < Components_.size(); ++c) Handles_.push_back({this, static_cast<int>(c)});
  }

  ~CanvasRun() {
    for (std::size_t i = 0; i < Parts_.size(); ++i) Close(i, false);
  }
  CanvasRun(const CanvasRun&) = delete;
  CanvasRun& operator=(const CanvasRun&) = delete;

  JpegBlockStream::State& Model() { return Parts_[0].Stream->Internals(); }
  std::vector<jvirt_barray_ptr> Arrays() {
    std::vector<jvirt_barray_ptr> arrays;
    for (Handle& handle : Handles_) arrays.push_back(reinterpret_cast<jvirt_barray_ptr>(&handle));
    return arrays;
  }
  std::exception_ptr Failure() const { return Failure_; }

  // The picture's rows of component c for iMCU row y, every part crossing it laid in order.
  JBLOCKARRAY RowOf(int c, int y) {
    Row& row = Components_[static_cast<std::size_t>(c)];
    std::memset(row.Blocks.get(), 0,
                sizeof(JBLOCK) * static_cast<std::size_t>(row.Wide) * static_cast<std::size_t>(row.V));
    for (std::size_t i = 0; i < Parts_.size(); ++i) {
      Part& part = Parts_[i];
      if (part.Closed || part.TopRow > y) continue;
      if (!part.Reading) Start(i);
      if (y >= part.BottomRow) continue;
      JpegBlockStream::State& state = part.Stream->Internals();
      JBLOCKARRAY from = state.WriterRows(part.Readers[static_cast<std::size_t>(c)], y - part.TopRow);
      if (!from) {
        Close(i, true);
        continue;
      }
      const int x0 = part.X0[static_cast<std::size_t>(c)];
      const int count = std::min(state.Components[static_cast<std::size_t>(c)].Wide, row.Wide - x0);
      for (int k = 0; k < row.V && count > 0; ++k) {
        std::memcpy(row.Rows[static_cast<std::size_t>(k)] + x0, from[k],
                    sizeof(JBLOCK) * static_cast<std::size_t>(count));
      }
    }
    // After the last component of the row, parts that end with it are done.
    if (c + 1 == static_cast<int>(Components_.size())) {
      for (std::size_t i = 0; i < Parts_.size(); ++i) {
        if (Parts_[i].Reading && !Parts_[i].Closed && Parts_[i].BottomRow <= y + 1) Close(i, true);
      }
    }
    return row.Rows.data();
  }

  // A callback's failure, raised again after its step.
  void Keep(std::exception_ptr failure) { Failure_ = std::move(failure); }

  struct Handle {
    CanvasRun* Run;
    int Component;
  };

 private:
  struct Row {
    int V = 1;
    int Wide = 0;
    std::unique_ptr<JBLOCK[]> Blocks;
    std::vector<JBLOCKROW> Rows;
  };
  struct Part {
    std::unique_ptr<JpegBlockStream> Stream;
    std::vector<JpegBlockStream::State::Array> Readers;
    std::vector<int> X0;
    int TopRow = 0;
    int BottomRow = 0;
    bool Reading = false;
    bool Closed = false;
    std::thread Decoder;
    std::exception_ptr Failure;
  };

  // Its coding is checked again: the file may have changed since the caller looked.
  void Open(std::size_t index) {
    Part& part = Parts_[index];
    if (part.Stream) return;
    part.Stream = std::make_unique<JpegBlockStream>(Placed_[index].Open(), Limits_);
    const JpegCoding& coding = part.Stream->Coding();
    if (coding.Progressive || (index > 0 && !coding.SameBlocks(First_))) {
      throw PartCodedApartError(jpeglib::JpegErrorText(JERR_MISMATCHED_QUANT_TABLE),
                                part.Stream->Internals().File.Path() + ": coded otherwise than the first part");
    }
  }

  // The part's decode starts, its one reader taking its rows from the top.
  void Start(std::size_t index) {
    Open(index);
    Part& part = Parts_[index];
    JpegBlockStream::State& state = part.Stream->Internals();
    SetUpRing(state, PartRingRows);
    part.BottomRow = part.TopRow + state.TotalRows;
    AddWriter(state, 0, state.TotalRows);
    for (std::size_t c = 0; c < state.Components.size(); ++c) {
      JpegBlockStream::State::Array reader;
      reader.Owner = &state;
      reader.Component = static_cast<int>(c);
      reader.Writer = 0;
      reader.Rows.resize(static_cast<std::size_t>(state.Components[c].V));
      part.Readers.push_back(std::move(reader));
    }
    part.Decoder = StartDecoder(state, part.Failure);
    part.Reading = true;
  }

  // Lets the part's decode end and waits for it; with `raise`, its failure is raised.
  void Close(std::size_t index, bool raise) {
    Part& part = Parts_[index];
    if (!part.Reading || part.Closed) return;
    part.Closed = true;
    JpegBlockStream::State& state = part.Stream->Internals();
    {
      const std::lock_guard lock(state.Mutex);
      if (!state.Writers[0].Done) state.Finish(0);
    }
    part.Decoder.join();
    std::exception_ptr failure = part.Failure;
    part.Stream.reset();
    if (raise && failure) std::rethrow_exception(failure);
  }

  const std::vector<CanvasPart>& Placed_;  // where each part lies, and how to open it
  ReadLimits Limits_;
  JpegCoding First_;  // the first part's, kept after its stream is closed
  std::vector<Part> Parts_;
  std::vector<Row> Components_;
  std::vector<Handle> Handles_;
  int McuWidth_ = 8;
  int McuHeight_ = 8;
  std::exception_ptr Failure_;
};

JBLOCKARRAY AccessCanvasRows(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION, boolean) {
  auto& handle = *reinterpret_cast<CanvasRun::Handle*>(array);
  CanvasRun& run = *handle.Run;
  try {
    const int v =
        info->is_decompressor ? 1 : reinterpret_cast<j_compress_ptr>(info)->comp_info[handle.Component].v_samp_factor;
    return run.RowOf(handle.Component, static_cast<int>(startRow) / v);
  } catch (...) {
    run.Keep(std::current_exception());
  }
  ERREXIT(info, JERR_INPUT_EOF);
  return nullptr;
}

}  // namespace

StreamedCanvasLoad StreamedCanvasPeak(const JpegCoding& coding, int width, const std::vector<Rect>& stored) {
  std::int64_t blocksPerMcu = 0;
  for (const JpegCoding::Component& c : coding.Components) blocksPerMcu += std::int64_t{c.H} * c.V;
  const auto rowBytes = [&](int pixels) {
    return blocksPerMcu * DivRoundUp(std::max(pixels, 0), coding.McuWidth()) * std::int64_t{sizeof(JBLOCK)};
  };
  // A part is read from the canvas's iMCU row at its top through its own last one; one that
  // ends where another starts is closed first.
  struct Change {
    int Row;
    std::int64_t Bytes;
    int Parts;
  };
  std::vector<Change> changes;
  for (const Rect& part : stored) {
    const int top = part.Top / coding.McuHeight();
    const int rows = DivRoundUp(std::max(part.Height(), 1), coding.McuHeight());
    const std::int64_t bytes = std::clamp(PartRingRows, 2, std::max(rows, 2)) * rowBytes(part.Width()) +
                               PartStreamBytes;
    changes.push_back({top, bytes, 1});
    changes.push_back({top + rows, -bytes, -1});
  }
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.Row != b.Row ? a.Row < b.Row : a.Parts < b.Parts; });
  // The first part's stream is open from the start, for the coding the canvas is written in.
  const std::int64_t canvas = rowBytes(width) + PartStreamBytes;
  StreamedCanvasLoad peak{canvas, 0};
  StreamedCanvasLoad now{canvas, 0};
  for (const Change& change : changes) {
    now.Bytes += change.Bytes;
    now.Parts += change.Parts;
    peak.Bytes = std::max(peak.Bytes, now.Bytes);
    peak.Parts = std::max(peak.Parts, now.Parts);
  }
  return peak;
}

void WriteStreamedCanvas(AtomicFileWriter& out, int width, int height, const std::vector<CanvasPart>& parts,
                         const JpegMarkers& markers, const ReadLimits& limits) {
  if (parts.empty()) throw Error("A picture of no parts");
  CanvasRun run(width, parts, limits);
  Compressor encoder(out);
  auto& info = encoder.Info();
  jpeglib::CopyCoding(encoder, run.Model().Header.Info(), width, height);
  info.mem->access_virt_barray = AccessCanvasRows;
  std::vector<jvirt_barray_ptr> arrays = run.Arrays();
  try {
    encoder.Step([&] { jpeg_write_coefficients(&info, arrays.data()); });
    encoder.WriteMarkers(markers);
    encoder.Finish();
  } catch (...) {
    if (run.Failure()) std::rethrow_exception(run.Failure());
    throw;
  }
}

}  // namespace tarvik
