/*
 * Lists the monitors of an X11 display and copies their pixels out as RGBA, over an XCB connection
 * opened on first use and reopened after it breaks. displays() converts the server's pixel
 * geometry to points using scale factors copied from Qt's screens, and photograph() turns those
 * points back into pixels before it reads the root window. Pixels come through shared memory when
 * that works and through ordinary replies otherwise, and both paths end in the same conversion to
 * RGBA. One mutex guards the connection and what depends on it, while a second guards the scale
 * map, which is filled from the main thread.
 */
#include "platform/x11/x11_screens.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/x11/xlib.h"  // last: it #undefs clashing macros

namespace ostrel::platform::x11 {
namespace {

template <class T>
struct FreeDeleter {
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): C allocations
  void operator()(T* p) const { std::free(p); }
};
// XCB replies are malloc'd.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// `error` must not be null; callers test it first. The code is a single byte, which std::to_string
// promotes to a number, so code 10 gives "ShmAttach failed (X error 10)".
std::string error_text(const char* what, const xcb_generic_error_t* error) {
  return std::string(what) + " failed (X error " + std::to_string(error->error_code) + ")";
}

struct ConnectionCloser {
  // Also right for a failed connection: xcb_connect returns an object even then, and it still has
  // to be passed to xcb_disconnect.
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// A shared memory segment attached to the server, sized for one picture.
class ShmSegment {
 public:
  ShmSegment() = default;
  // One object owns the mapping and the server's attachment; a copy would detach both a second
  // time.
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;
  ~ShmSegment() { release(); }

  // Fails when the server cannot reach our memory (another host or IPC namespace).
  Status attach(xcb_connection_t* connection, std::size_t bytes) {
    // Drops the previous picture's segment first, so two are never held at once and a failure
    // below leaves the object empty.
    release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return fail(std::string("shmget: ") + std::strerror(errno));
    void* address = shmat(id, nullptr, 0);
    // shmat reports failure as the address -1, not as null.
    if (address == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
      // Nothing is attached yet, so this destroys the segment at once; without it the segment
      // would outlive the process.
      shmctl(id, IPC_RMID, nullptr);
      return fail(std::string("shmat: ") + std::strerror(errno));
    }
    // Stored before the server has answered, so that release() can undo our mapping if it refuses.
    // attached_ is still false from the release() above, which keeps that cleanup from sending a
    // detach for a segment the server never took.
    connection_ = connection;
    address_ = static_cast<std::uint8_t*>(address);
    bytes_ = bytes;
    seg_ = xcb_generate_id(connection);
    // The checked request waits for the server's answer, so the server has already dealt with the
    // id by the time it is marked for removal.
    Reply<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_shm_attach_checked(connection, seg_, id, 0)));
    // Marked for removal now: it goes away with the last detach, even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      attached_ = false;
      release();
      return fail(error_text("ShmAttach", error.get()));
    }
    attached_ = true;
    return {};
  }

  // Can be called repeatedly. The connection passed to attach() must still be open here, because
  // its error state is read before the detach is sent.
  void release() {
    if (attached_ && connection_ != nullptr && xcb_connection_has_error(connection_) == 0) {
      xcb_shm_detach(connection_, seg_);
      xcb_flush(connection_);
    }
    attached_ = false;
    // Our own mapping goes even when the connection is broken and the server can no longer be
    // told.
    if (address_ != nullptr) shmdt(address_);
    address_ = nullptr;
    bytes_ = 0;
  }

  // The size must match exactly, so a larger segment is not reused. Going from 1920x1080
  // (8,294,400 bytes) to 2560x1440 (14,745,600 bytes) attaches anew, and so does going back.
  [[nodiscard]] bool fits(const xcb_connection_t* connection, std::size_t bytes) const {
    return attached_ && connection_ == connection && bytes_ == bytes;
  }
  [[nodiscard]] xcb_shm_seg_t seg() const { return seg_; }
  [[nodiscard]] const std::uint8_t* data() const { return address_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  std::uint8_t* address_ = nullptr;
  std::size_t bytes_ = 0;
  xcb_shm_seg_t seg_ = 0;
  bool attached_ = false;
};

// How the root window's pixels are laid out: 32 bits per pixel, 8-bit channels.
struct PixelLayout {
  // The defaults describe a little-endian pixel with masks 0xFF0000, 0xFF00 and 0xFF, which lies
  // in memory as blue, green, red, unused.
  bool big_endian = false;
  unsigned red_shift = 16;
  unsigned green_shift = 8;
  unsigned blue_shift = 0;
};

// Accepts a mask only if it covers exactly one whole byte: 0x00FF0000 gives 16, while a 10-bit
// channel such as 0x3FF00000 gives nothing.
std::optional<unsigned> byte_shift(std::uint32_t mask) {
  for (unsigned shift : {0U, 8U, 16U, 24U}) {
    if (mask == (0xFFU << shift)) return shift;
  }
  return std::nullopt;
}

// Depth and storage size are separate in X: a root of depth 24 is commonly stored in 32 bits. The
// size therefore comes from the pixmap formats, and the channel masks from the root window's
// visual.
Result<PixelLayout> pixel_layout(xcb_connection_t* connection, const xcb_screen_t* screen) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  int bits_per_pixel = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) bits_per_pixel = it.data->bits_per_pixel;
  }
  const xcb_visualtype_t* visual = nullptr;
  // The break below leaves just the inner loop; the null test in this condition then ends the
  // outer one.
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && visual == nullptr;
       xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        visual = v.data;
        break;
      }
    }
  }
  if (bits_per_pixel != 32 || visual == nullptr) {
    return fail("unsupported screen format: depth " + std::to_string(screen->root_depth) + ", " +
                std::to_string(bits_per_pixel) + " bits per pixel");
  }
  const auto red = byte_shift(visual->red_mask);
  const auto green = byte_shift(visual->green_mask);
  const auto blue = byte_shift(visual->blue_mask);
  // Needed besides the 32-bit test: a depth 30 screen also uses 32 bits per pixel, but its 10-bit
  // channels do not fit to_rgba's byte shifts.
  if (!red || !green || !blue) return fail("unsupported screen format: channels are not bytes");
  return PixelLayout{setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST, *red, *green, *blue};
}

// Both buffers must hold pixels * 4 bytes. Rows can be treated as one continuous run because
// 32-bit pixels leave no padding at the end of an X scanline.
void to_rgba(const std::uint8_t* in, std::size_t pixels, const PixelLayout& layout,
             std::uint8_t* out) {
  // A shortcut for one layout; the general loop below would give the same bytes.
  if (!layout.big_endian && layout.red_shift == 16 && layout.green_shift == 8 &&
      layout.blue_shift == 0) {
    // The usual BGRX: swap red and blue, set alpha.
    for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 0xFF;
    }
    return;
  }
  for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
    // Building the value byte by byte makes it independent of this machine's byte order and of
    // alignment. Big-endian bytes 00 11 22 33 become 0x00112233, and a red shift of 16 then yields
    // 0x11.
    const std::uint32_t v = layout.big_endian
                                ? (std::uint32_t{in[0]} << 24U) | (std::uint32_t{in[1]} << 16U) |
                                      (std::uint32_t{in[2]} << 8U) | in[3]
                                : (std::uint32_t{in[3]} << 24U) | (std::uint32_t{in[2]} << 16U) |
                                      (std::uint32_t{in[1]} << 8U) | in[0];
    out[0] = static_cast<std::uint8_t>(v >> layout.red_shift);
    out[1] = static_cast<std::uint8_t>(v >> layout.green_shift);
    out[2] = static_cast<std::uint8_t>(v >> layout.blue_shift);
    // The fourth byte of an X pixel carries no dependable alpha, so the picture is made opaque.
    out[3] = 0xFF;
  }
}

std::string atom_name(xcb_connection_t* connection, xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
  if (!reply) return {};
  // The name in the reply is not NUL-terminated, so its length has to be passed along.
  return {xcb_get_atom_name_name(reply.get()),
          static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))};
}

// `rotation` is a bit mask that can also carry reflection bits; those are ignored, and a plain
// ROTATE_0 falls through to 0.
double rotation_degrees(std::uint16_t rotation) {
  if ((rotation & XCB_RANDR_ROTATION_ROTATE_90) != 0) return 90.0;
  if ((rotation & XCB_RANDR_ROTATION_ROTATE_180) != 0) return 180.0;
  if ((rotation & XCB_RANDR_ROTATION_ROTATE_270) != 0) return 270.0;
  return 0.0;
}

// A monitor in the server's pixels, before conversion to points.
struct RawMonitor {
  std::string name;
  // The atom of the monitor's name, or 0 for the whole-screen fallback.
  std::uint32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double rotation_deg = 0.0;
  double refresh_rate_hz = 0.0;
  bool primary = false;
};

// Rotation and refresh rate come from the CRTC that drives the monitor's first output.
void read_crtc(xcb_connection_t* connection, xcb_window_t root, xcb_randr_output_t output,
               RawMonitor& monitor) {
  // Follows output to CRTC to mode. Each early return keeps what has been filled in so far, so a
  // monitor can have a rotation but a refresh rate of 0.
  Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
      connection, xcb_randr_get_output_info(connection, output, XCB_CURRENT_TIME), nullptr));
  if (!info || info->crtc == XCB_NONE) return;
  Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
      connection, xcb_randr_get_crtc_info(connection, info->crtc, XCB_CURRENT_TIME), nullptr));
  if (!crtc) return;
  monitor.rotation_deg = rotation_degrees(crtc->rotation);
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(
          connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
  if (!resources) return;
  const xcb_randr_mode_info_t* modes =
      xcb_randr_get_screen_resources_current_modes(resources.get());
  const int count = xcb_randr_get_screen_resources_current_modes_length(resources.get());
  for (int i = 0; i < count; ++i) {
    if (modes[i].id != crtc->mode) continue;
    // The totals include the blanking intervals, as the dot clock does. A 148,500,000 Hz clock
    // with totals of 2200 by 1125 gives 148,500,000 / 2,475,000 = 60 Hz. A mode with a zero total
    // leaves the rate at 0.
    const double frame = static_cast<double>(modes[i].htotal) * modes[i].vtotal;
    if (frame > 0) monitor.refresh_rate_hz = modes[i].dot_clock / frame;
  }
}

// QScreen objects are touched just by the constructor and its signal handlers; the capture methods
// use the copied map, so they need no access to Qt's screens.
class X11ScreenCapture final : public capture::ScreenCapture {
 public:
  X11ScreenCapture() {
    // Without an application there are no screens to read or signals to follow; the map stays
    // empty and monitors get scale 1.0.
    if (qGuiApp == nullptr) return;
    refresh_scales();
    // Qt's scale factors (QT_SCALE_FACTOR, per-screen factors, Xft.dpi) follow its screens.
    auto follow = [this](QScreen* screen) {
      QObject::connect(screen, &QScreen::geometryChanged, &context_, [this] { refresh_scales(); });
    };
    for (QScreen* screen : QGuiApplication::screens()) follow(screen);
    // `follow` is captured by copy because this handler outlives the constructor's local variable.
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, &context_,
                     [this, follow](QScreen* screen) {
                       follow(screen);
                       refresh_scales();
                     });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, &context_,
                     [this] { refresh_scales(); });
  }

  // Connecting is the test itself; a successful connection is kept for the calls that come later.
  Status available() override {
    const std::lock_guard lock(mutex_);
    return connect();
  }

  Result<std::vector<capture::DisplayInfo>> displays() override {
    const std::lock_guard lock(mutex_);
    auto connected = connect();
    if (!connected.ok()) return fail(connected.error());
    std::vector<RawMonitor> raw = list_monitors();
    // Left to right, then top to bottom, which also decides which monitor becomes primary below
    // when the server marks none.
    std::sort(raw.begin(), raw.end(), [](const RawMonitor& a, const RawMonitor& b) {
      return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    if (!raw.empty() && std::none_of(raw.begin(), raw.end(), [](auto& m) { return m.primary; })) {
      raw.front().primary = true;  // as Qt does when the server names none
    }
    std::vector<capture::DisplayInfo> out;
    out.reserve(raw.size());
    // Taken while mutex_ is held. refresh_scales() takes this lock alone, so the two cannot
    // deadlock.
    const std::lock_guard scales_lock(scales_mutex_);
    for (const RawMonitor& m : raw) {
      const auto it = scales_.find(m.name);
      // Matches the RandR monitor name with Qt's screen name; an unknown name falls back to 1.0,
      // so points equal pixels.
      const double scale = it != scales_.end() && it->second > 0 ? it->second : 1.0;
      capture::DisplayInfo d;
      d.name = m.name;
      d.id = m.id;
      // Position and size are both divided by this monitor's own scale: 2880 pixels at 1.5 become
      // 1920 points.
      d.x_pt = static_cast<std::int32_t>(std::lround(m.x / scale));
      d.y_pt = static_cast<std::int32_t>(std::lround(m.y / scale));
      d.width_pt = static_cast<std::uint32_t>(std::lround(m.width / scale));
      d.height_pt = static_cast<std::uint32_t>(std::lround(m.height / scale));
      d.rotation_deg = m.rotation_deg;
      d.scale_factor = scale;
      d.refresh_rate_hz = m.refresh_rate_hz;
      d.is_primary = m.primary;
      out.push_back(std::move(d));
    }
    return out;
  }

  Result<capture::MonitorInfo> photograph(const capture::DisplayInfo& display) override {
    const std::lock_guard lock(mutex_);
    auto connected = connect();
    if (!connected.ok()) return fail(connected.error());
    // Undoes the division in displays() with the scale stored in `display`, so 1920 points at 1.5
    // are 2880 pixels again, even if Qt's scale has changed since.
    const double scale = display.scale_factor > 0 ? display.scale_factor : 1.0;
    const auto x = static_cast<std::int64_t>(std::lround(display.x_pt * scale));
    const auto y = static_cast<std::int64_t>(std::lround(display.y_pt * scale));
    const auto width = static_cast<std::int64_t>(std::lround(display.width_pt * scale));
    const auto height = static_cast<std::int64_t>(std::lround(display.height_pt * scale));
    if (width <= 0 || height <= 0) return fail("the display has no pixels");
    // The root window's size bounds what can be read.
    if (x < 0 || y < 0 || x + width > screen_->width_in_pixels ||
        y + height > screen_->height_in_pixels) {
      return fail("the display " + display.name + " lies outside the X screen");
    }
    capture::MonitorInfo picture;
    picture.width_px = static_cast<std::uint32_t>(width);
    picture.height_px = static_cast<std::uint32_t>(height);
    // Must come before the grabs: grab_shm takes the segment size from this buffer, and both grabs
    // write into it without resizing.
    picture.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4U);
    Status grabbed = grab_shm(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), picture);
    if (!grabbed) {
      // Any shared memory failure leads here, not just a refused attach. grab_shm writes to the
      // picture only after it has succeeded, so the buffer is still untouched.
      grabbed = grab_plain(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), picture);
    }
    if (!grabbed) {
      // An ordinary X error leaves the connection usable, so it is dropped only when the
      // connection itself is broken.
      if (xcb_connection_has_error(connection_.get()) != 0) reset();
      return fail(grabbed.error());
    }
    return picture;
  }

 private:
  // mutex_ held.
  Status connect() {
    // A connection that broke since the last call is replaced here, so callers recover without
    // doing anything themselves.
    if (connection_ && xcb_connection_has_error(connection_.get()) != 0) reset();
    if (connection_) return {};
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
      return fail("screen capture needs an X11 display, and DISPLAY is not set");
    }
    int screen_number = 0;
    // The screen number is parsed from the display name: ":0.1" gives 1, and ":0" gives 0.
    ConnectionPtr connection(xcb_connect(name, &screen_number));
    if (xcb_connection_has_error(connection.get()) != 0) {
      return fail(std::string("cannot connect to the X display \"") + name + "\"");
    }
    // XWayland sees only X clients: the Wayland desktop cannot be read through it.
    Reply<xcb_query_extension_reply_t> xwayland(xcb_query_extension_reply(
        connection.get(), xcb_query_extension(connection.get(), 8, "XWAYLAND"), nullptr));
    if (xwayland && xwayland->present != 0) {
      return fail("screen capture is not possible on a Wayland session (the X server is XWayland)");
    }
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return fail("the X display has no screen " + std::to_string(screen_number));
    auto layout = pixel_layout(connection.get(), it.data);
    if (!layout.ok()) return layout.take_error();
    Reply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(
        connection.get(), xcb_shm_query_version(connection.get()), nullptr));
    Reply<xcb_randr_query_version_reply_t> randr(xcb_randr_query_version_reply(
        connection.get(), xcb_randr_query_version(connection.get(), 1, 5), nullptr));
    // Members are set only once the checks have passed. An earlier return closes the local
    // connection and leaves the object unconnected, so the next call tries again.
    screen_ = it.data;
    layout_ = *layout;
    shm_usable_ = shm != nullptr;
    // The monitor requests need RandR 1.5: version 1.4 fails this test, while 1.5 and 2.0 pass.
    randr_monitors_ = randr != nullptr && (randr->major_version > 1 || randr->minor_version >= 5);
    // Moving the owner does not move the connection, so screen_, which points into its setup data,
    // stays valid.
    connection_ = std::move(connection);
    return {};
  }

  // The order matters: the segment checks the connection and may send a detach through it, so it
  // goes first. screen_ would dangle once the connection is closed.
  void reset() {
    segment_.release();
    connection_.reset();
    screen_ = nullptr;
  }

  std::vector<RawMonitor> list_monitors() {
    xcb_connection_t* c = connection_.get();
    std::vector<RawMonitor> out;
    if (randr_monitors_) {
      // The final 1 asks for active monitors only.
      Reply<xcb_randr_get_monitors_reply_t> reply(
          xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen_->root, 1), nullptr));
      if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
          const xcb_randr_monitor_info_t* info = it.data;
          RawMonitor m;
          m.name = atom_name(c, info->name);
          m.id = info->name;
          m.x = info->x;
          m.y = info->y;
          m.width = info->width;
          m.height = info->height;
          m.primary = info->primary != 0;
          // A monitor without outputs keeps rotation 0 and refresh rate 0.
          if (xcb_randr_monitor_info_outputs_length(info) > 0) {
            read_crtc(c, screen_->root, xcb_randr_monitor_info_outputs(info)[0], m);
          }
          if (m.width > 0 && m.height > 0) out.push_back(std::move(m));
        }
      }
    }
    // Also reached when the request failed or the listed monitors all had zero size, so the result
    // is never empty.
    if (out.empty()) {
      // No RandR monitors: the whole screen is one display.
      RawMonitor whole;
      whole.name = "screen";
      whole.width = screen_->width_in_pixels;
      whole.height = screen_->height_in_pixels;
      whole.primary = true;
      out.push_back(whole);
    }
    return out;
  }

  // The server writes the pixels straight into the segment and the reply just says that it is
  // done, so the segment must not be read before the reply arrives.
  Status grab_shm(std::int16_t x, std::int16_t y, capture::MonitorInfo& picture) {
    if (!shm_usable_) return fail("no MIT-SHM");
    xcb_connection_t* c = connection_.get();
    const std::size_t bytes = picture.rgba.size();
    if (!segment_.fits(c, bytes)) {
      if (auto attached = segment_.attach(c, bytes); !attached) {
        // Lasts until connect() opens a new connection and decides afresh.
        shm_usable_ = false;  // the server cannot share our memory: plain reads from now on
        return attached;
      }
    }
    xcb_generic_error_t* raw_error = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, screen_->root, x, y, static_cast<std::uint16_t>(picture.width_px),
                          static_cast<std::uint16_t>(picture.height_px), ~0U,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.seg(), 0),
        &raw_error));
    // Takes ownership so that the error is freed. It can be null although the reply is missing,
    // for instance when the connection broke, hence the message without a code.
    Reply<xcb_generic_error_t> error(raw_error);
    if (!reply) return fail(error ? error_text("ShmGetImage", error.get()) : "ShmGetImage failed");
    to_rgba(segment_.data(), bytes / 4U, layout_, picture.rgba.data());
    return {};
  }

  // In bands, so that no single reply grows without bound.
  Status grab_plain(std::int16_t x, std::int16_t y, capture::MonitorInfo& picture) {
    xcb_connection_t* c = connection_.get();
    constexpr std::uint32_t kBandRows = 256;
    const std::size_t row_bytes = static_cast<std::size_t>(picture.width_px) * 4U;
    // The last band is shortened to what is left: 1080 rows are read as four bands of 256 and one
    // of 56.
    for (std::uint32_t top = 0; top < picture.height_px; top += kBandRows) {
      const std::uint32_t rows = std::min(kBandRows, picture.height_px - top);
      xcb_generic_error_t* raw_error = nullptr;
      Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, x,
                        static_cast<std::int16_t>(y + static_cast<std::int32_t>(top)),
                        static_cast<std::uint16_t>(picture.width_px),
                        static_cast<std::uint16_t>(rows), ~0U),
          &raw_error));
      Reply<xcb_generic_error_t> error(raw_error);
      if (!reply) return fail(error ? error_text("GetImage", error.get()) : "GetImage failed");
      const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
      // Checked before converting, because to_rgba trusts the pixel count and would read past the
      // end of a short reply.
      if (length < row_bytes * rows) return fail("GetImage answered too few pixels");
      // row_bytes * top is where this band starts in the picture; with a width of 1920, the band
      // at row 256 starts at byte 1,966,080.
      to_rgba(xcb_get_image_data(reply.get()), static_cast<std::size_t>(picture.width_px) * rows,
              layout_, picture.rgba.data() + row_bytes * top);
    }
    return {};
  }

  // Main thread.
  void refresh_scales() {
    // Built in full before locking, so the lock covers just the swap. Replacing the whole map also
    // drops screens that are gone.
    std::map<std::string, double> scales;
    for (const QScreen* screen : QGuiApplication::screens()) {
      scales[screen->name().toStdString()] = screen->devicePixelRatio();
    }
    const std::lock_guard lock(scales_mutex_);
    scales_ = std::move(scales);
  }

  std::mutex mutex_;
  ConnectionPtr connection_;              // guarded by mutex_
  const xcb_screen_t* screen_ = nullptr;  // guarded by mutex_; points into the setup
  PixelLayout layout_;                    // guarded by mutex_
  bool shm_usable_ = false;               // guarded by mutex_
  bool randr_monitors_ = false;           // guarded by mutex_
  // Declared after connection_, so it is destroyed first and can still detach through the open
  // connection.
  ShmSegment segment_;                    // guarded by mutex_
  // Separate from mutex_, which is held during whole grabs, so a scale update on the main thread
  // does not wait for a picture to finish.
  std::mutex scales_mutex_;
  std::map<std::string, double> scales_;  // Qt screen name -> device pixel ratio; scales_mutex_
  // Declared last, so it is destroyed first: the handlers are disconnected before the map and
  // mutex they use go away.
  QObject context_;                       // ends the Qt connections with this object
};

}  // namespace

// Call it on the main thread, since the constructor reads Qt's screens. No X connection is opened
// yet, so a missing display shows up in the later calls.
std::unique_ptr<capture::ScreenCapture> make_x11_screen_capture() {
  return std::make_unique<X11ScreenCapture>();
}

}  // namespace ostrel::platform::x11
