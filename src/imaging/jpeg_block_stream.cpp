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

int DivRoundUp(int a, int b) { return (a + b - 1) / b; }

}  // namespace

struct JpegBlockStream::State {
  State(const std::string& path, const ReadLimits& limits)
      : File(path), Decoder(Source.Pub, path), HeaderFile(path), Header(HeaderSource.Pub, path), Limits(limits) {
    Source.Attach(File.Fd());
    HeaderSource.Attach(HeaderFile.Fd());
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
  ReadableFile HeaderFile;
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
    if (row > Decoded) Complete(row);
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
    : State_(std::make_unique<State>(path, limits)) {
  State& state = *State_;
  NamingFile(path, [&state] {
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
    auto& source = state.Header.Info();
    encoder.Step([&] { jpeg_copy_critical_parameters(&source, &info); });
    info.image_width = static_cast<JDIMENSION>(rectangle.Stored.Width());
    info.image_height = static_cast<JDIMENSION>(rectangle.Stored.Height());
    // Plain CMYK (no Adobe marker) reads differently from Adobe's inverted CMYK.
    if (source.jpeg_color_space == JCS_CMYK && !source.saw_Adobe_marker) info.write_Adobe_marker = FALSE;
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

void JpegBlockStream::Write(std::vector<Rectangle>& rectangles, const std::function<void()>& tick, int ringRows) {
  State& state = *State_;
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
  for (std::size_t i = 0; i < rectangles.size(); ++i) {
    const Rectangle& rectangle = rectangles[i];
    state.Order.push_back(static_cast<int>(i));
    State::Writer writer;
    writer.Top = rectangle.Stored.Top / coding.McuHeight();
    writer.Bottom = DivRoundUp(rectangle.Stored.Bottom, coding.McuHeight());
    writer.Next = writer.Top;
    state.Writers.push_back(writer);
  }
  std::stable_sort(state.Order.begin(), state.Order.end(),
                   [&state](int a, int b) { return state.Writers[a].Top < state.Writers[b].Top; });
  info.client_data = &state;
  info.mem->request_virt_barray = RequestDecoderArray;
  info.mem->access_virt_barray = AccessDecoderArray;
  info.mem->realize_virt_arrays = NoArraysToRealize;

  std::exception_ptr decoderFailure;
  std::thread decoder([&state, &decoderFailure] {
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
      decoderFailure = std::current_exception();
    }
    const std::lock_guard lock(state.Mutex);
    state.DecoderDone = true;
    if (decoderFailure) state.Failed = true;
    state.RowsReady.notify_all();
  });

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

}  // namespace tarvik
