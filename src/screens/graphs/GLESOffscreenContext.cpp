/*
 * Opens EGL once per process, then gives each caller a windowless OpenGL ES 1.1 context whose
 * frames end up in QImages. create() opens the shared display on first use, builds a context on it
 * and records the driver's limits. After that the order is makeCurrent(), resizeFramebuffer(),
 * drawing, then one of the read calls, which take their size from the framebuffer made last. The
 * display, its configuration and the framebuffer functions are shared by all contexts, while each
 * context owns its framebuffer and two reusable images.
 */
#include "screens/graphs/GLESOffscreenContext.h"

#include "platform/Log.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/gl.h>
#include <GLES/glext.h>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace screens {

namespace {

// Mesa's software rasteriser (llvmpipe) gives every context one worker thread per processor and
// wakes them all for each frame. The graphs' frames are small: the wake-ups cost more processor
// time than the work they share (a monitoring session at real speed spent about a quarter of
// its time there), and reading a frame back waits for it anyway, so the frames are drawn on the
// thread that asks for them, with no workers. Set before main() runs, while the process still
// has a single thread (changing the environment later would race with threads reading it); an
// owner's own setting is kept, and drivers for graphics hardware ignore the variable.
[[maybe_unused]] const bool kRasteriserThreadsLimited = [] {
    setenv("LP_NUM_THREADS", "0", 0);
    return true;
}();

// The framebuffer-object entry points of ES 1.1 are an extension: fetched once per process.
struct FboFunctions {
    PFNGLGENFRAMEBUFFERSOESPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSOESPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFEROESPROC bindFramebuffer = nullptr;
    PFNGLGENRENDERBUFFERSOESPROC genRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSOESPROC deleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFEROESPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEOESPROC renderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFEROESPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSOESPROC checkFramebufferStatus = nullptr;

    bool load() {
        auto get = [](const char* name) { return eglGetProcAddress(name); };
        genFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSOESPROC>(get("glGenFramebuffersOES"));
        deleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSOESPROC>(get("glDeleteFramebuffersOES"));
        bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFEROESPROC>(get("glBindFramebufferOES"));
        genRenderbuffers = reinterpret_cast<PFNGLGENRENDERBUFFERSOESPROC>(get("glGenRenderbuffersOES"));
        deleteRenderbuffers = reinterpret_cast<PFNGLDELETERENDERBUFFERSOESPROC>(get("glDeleteRenderbuffersOES"));
        bindRenderbuffer = reinterpret_cast<PFNGLBINDRENDERBUFFEROESPROC>(get("glBindRenderbufferOES"));
        renderbufferStorage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEOESPROC>(get("glRenderbufferStorageOES"));
        framebufferRenderbuffer =
            reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFEROESPROC>(get("glFramebufferRenderbufferOES"));
        checkFramebufferStatus =
            reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSOESPROC>(get("glCheckFramebufferStatusOES"));
        return genFramebuffers && deleteFramebuffers && bindFramebuffer && genRenderbuffers && deleteRenderbuffers &&
               bindRenderbuffer && renderbufferStorage && framebufferRenderbuffer && checkFramebufferStatus;
    }
};

// One EGL display for the process, initialised at first use and kept to the end (terminating
// it would pull the contexts out from under views that still exist).
struct DisplayState {
    std::mutex m;
    // Set before the first attempt to open the display, so a failure is remembered and later
    // create() calls fail at once instead of probing the drivers again.
    bool tried = false;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    bool surfaceless = false;
    FboFunctions fbo;
    std::string error;
    bool errorLogged = false;
    bool disabled = false;
};

// The object is never deleted, so a context destroyed during static destruction at exit can still
// reach the function pointers.
DisplayState& displayState() {
    static auto* s = new DisplayState;
    return *s;
}

// eglGetError() reports the thread's latest EGL call and resets the code, so this must run
// straight after the call that failed, before any other EGL call replaces the reason.
std::string eglErrorText(const char* what) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%x)", what, static_cast<unsigned>(eglGetError()));
    return buf;
}

// Matches whole words of a space-separated list. A plain substring search would find
// "EGL_KHR_image" in a list holding only "EGL_KHR_image_base"; here the '_' after the match
// rejects it and the search moves on. A null list counts as empty.
bool hasExtension(const char* list, const char* name) {
    if (!list)
        return false;
    const size_t len = std::strlen(name);
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + len, name))
        if ((p == list || p[-1] == ' ') && (p[len] == ' ' || p[len] == '\0'))
            return true;
    return false;
}

// Finds a display that makes ES 1 contexts: Mesa's surfaceless platform first (no window
// system at all), else the default display with pbuffers.
std::string openDisplay(DisplayState& s) {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay display = EGL_NO_DISPLAY;
    if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay) {
            display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display != EGL_NO_DISPLAY && !eglInitialize(display, nullptr, nullptr))
                display = EGL_NO_DISPLAY;
        }
    }
    if (display == EGL_NO_DISPLAY) {
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display == EGL_NO_DISPLAY)
            return "no EGL display";
        if (!eglInitialize(display, nullptr, nullptr))
            return eglErrorText("eglInitialize");
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API))
        return eglErrorText("eglBindAPI(OpenGL ES)");
    // The pbuffer bit is always asked for, because surfaceless support is looked up only
    // afterwards. No depth size is requested, as depth comes from the renderbuffer made in
    // resizeFramebuffer().
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                 EGL_RED_SIZE,        8,                 EGL_GREEN_SIZE,   8,
                                 EGL_BLUE_SIZE,       8,                 EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &s.config, 1, &count) || count < 1)
        return "no EGL configuration renders OpenGL ES 1";
    s.surfaceless = hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    // Stored last: create() takes a display other than EGL_NO_DISPLAY as proof that a
    // configuration was found too.
    s.display = display;
    return {};
}

} // namespace

void GLESOffscreenContext::setDisabled(bool disabled) {
    auto& s = displayState();
    std::lock_guard lock(s.m);
    s.disabled = disabled;
}

std::string GLESOffscreenContext::lastError() {
    auto& s = displayState();
    std::lock_guard lock(s.m);
    return s.error;
}

std::unique_ptr<GLESOffscreenContext> GLESOffscreenContext::create() {
    auto& s = displayState();
    std::lock_guard lock(s.m);
    auto fail = [&s](std::string reason) -> std::unique_ptr<GLESOffscreenContext> {
        s.error = std::move(reason);
        if (!s.errorLogged) {
            s.errorLogged = true;
            ADX_LOG("No OpenGL ES 1.1 context: %s; the graphs are drawn in 2-D", s.error.c_str());
        }
        return nullptr;
    };
    if (s.disabled)
        return fail("OpenGL ES is switched off");
    if (!s.tried) {
        s.tried = true;
        std::string reason = openDisplay(s);
        if (!reason.empty())
            s.error = reason;
    }
    if (s.display == EGL_NO_DISPLAY)
        return fail(s.error.empty() ? "no EGL display" : s.error);
    // The bound API is per-thread state, and openDisplay() bound it only on the thread that came
    // first.
    if (!eglBindAPI(EGL_OPENGL_ES_API))
        return fail(eglErrorText("eglBindAPI(OpenGL ES)"));

    // The destructor releases whatever has been stored so far, so each handle goes into the object
    // as soon as it exists and a failing step below needs no cleanup of its own.
    std::unique_ptr<GLESOffscreenContext> c(new GLESOffscreenContext);
    c->display_ = s.display;
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
    EGLContext context = eglCreateContext(s.display, s.config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT)
        return fail(eglErrorText("eglCreateContext(OpenGL ES 1)"));
    c->context_ = context;
    // Without surfaceless support a context needs some surface to become current. Drawing goes to
    // the framebuffer object, so one pixel is enough.
    if (!s.surfaceless) {
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        EGLSurface surface = eglCreatePbufferSurface(s.display, s.config, pbufferAttributes);
        if (surface == EGL_NO_SURFACE)
            return fail(eglErrorText("eglCreatePbufferSurface"));
        c->surface_ = surface;
    }
    if (!c->makeCurrent())
        return fail(eglErrorText("eglMakeCurrent"));
    // Guarded by the mutex held here. It stays false after a failed load, so the next create()
    // tries again; after a success the same pointers serve every context.
    static bool fboLoaded = false;
    if (!fboLoaded && !s.fbo.load())
        return fail("the driver has no framebuffer objects for OpenGL ES 1");
    fboLoaded = true;

    // Preset to 1 so that a query that writes nothing still leaves a usable limit.
    GLfloat range[2] = {1.0f, 1.0f};
    glGetFloatv(GL_SMOOTH_LINE_WIDTH_RANGE, range);
    c->maxLineWidth_ = range[1] >= 1.0f ? range[1] : 1.0f;
    range[0] = range[1] = 1.0f;
    glGetFloatv(GL_SMOOTH_POINT_SIZE_RANGE, range);
    c->maxPointSize_ = range[1] >= 1.0f ? range[1] : 1.0f;
    // Reading in the toolkit's own pixel order spares a conversion of every frame.
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    c->readsBGRA_ = hasExtension(extensions, "GL_EXT_read_format_bgra");
    if (hasExtension(extensions, "GL_OES_blend_func_separate"))
        c->blendFuncSeparate_ = reinterpret_cast<void (*)(unsigned, unsigned, unsigned, unsigned)>(
            eglGetProcAddress("glBlendFuncSeparateOES"));
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_OES, &maxSize);
    c->maxRenderbufferSize_ = maxSize > 0 ? maxSize : 2048;
    s.error.clear();
    return c;
}

GLESOffscreenContext::~GLESOffscreenContext() {
    if (!context_)
        return;
    // Framebuffer and renderbuffer names belong to this context; deleting them with another one
    // current could hit that context's objects of the same number. If the switch fails, they go
    // with the context itself.
    if (makeCurrent())
        destroyFramebuffer();
    // EGL puts off destroying a context that is still current, so it is released first. Afterwards
    // this thread has no current context.
    if (eglGetCurrentContext() == static_cast<EGLContext>(context_))
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_)
        eglDestroySurface(display_, static_cast<EGLSurface>(surface_));
    eglDestroyContext(display_, static_cast<EGLContext>(context_));
}

// Asks EGL each time instead of keeping a flag, because Qt or another GLESOffscreenContext may
// have switched contexts in the meantime.
bool GLESOffscreenContext::isCurrent() const {
    return context_ && eglGetCurrentContext() == static_cast<EGLContext>(context_);
}

bool GLESOffscreenContext::makeCurrent() {
    if (!context_)
        return false;
    if (isCurrent())
        return true;
    auto* surface = static_cast<EGLSurface>(surface_ ? surface_ : EGL_NO_SURFACE);
    if (eglMakeCurrent(display_, surface, surface, static_cast<EGLContext>(context_)))
        return true;
    ADX_LOG("The graph's GL context cannot be made current (EGL error 0x%x)", static_cast<unsigned>(eglGetError()));
    return false;
}

// Needs the context current, and may be called repeatedly since zero names are skipped. It takes
// no lock: create() can destroy a half-made context while holding the mutex, and locking again
// would deadlock.
void GLESOffscreenContext::destroyFramebuffer() {
    const auto& f = displayState().fbo;
    if (framebuffer_)
        f.deleteFramebuffers(1, &framebuffer_);
    if (colourRenderbuffer_)
        f.deleteRenderbuffers(1, &colourRenderbuffer_);
    if (depthRenderbuffer_)
        f.deleteRenderbuffers(1, &depthRenderbuffer_);
    framebuffer_ = colourRenderbuffer_ = depthRenderbuffer_ = 0;
    width_ = height_ = 0;
}

// Needs the context current. A size out of range is turned down before anything is touched, so the
// previous framebuffer stays usable. An unchanged size keeps the old pixels, so a caller wanting
// an empty frame must clear it.
bool GLESOffscreenContext::resizeFramebuffer(int width, int height) {
    if (width < 1 || height < 1 || width > maxRenderbufferSize_ || height > maxRenderbufferSize_)
        return false;
    if (framebuffer_ && width == width_ && height == height_) {
        bindFramebuffer();
        return true;
    }
    destroyFramebuffer();
    const auto& f = displayState().fbo;
    f.genFramebuffers(1, &framebuffer_);
    f.bindFramebuffer(GL_FRAMEBUFFER_OES, framebuffer_);
    f.genRenderbuffers(1, &colourRenderbuffer_);
    f.bindRenderbuffer(GL_RENDERBUFFER_OES, colourRenderbuffer_);
    f.renderbufferStorage(GL_RENDERBUFFER_OES, GL_RGBA8_OES, width, height);
    f.framebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, colourRenderbuffer_);
    f.genRenderbuffers(1, &depthRenderbuffer_);
    f.bindRenderbuffer(GL_RENDERBUFFER_OES, depthRenderbuffer_);
    f.renderbufferStorage(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT16_OES, width, height);
    f.framebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES, depthRenderbuffer_);
    const GLenum status = f.checkFramebufferStatus(GL_FRAMEBUFFER_OES);
    width_ = width;
    height_ = height;
    if (status != GL_FRAMEBUFFER_COMPLETE_OES) {
        ADX_LOG("failed to make complete framebuffer object %x", static_cast<unsigned>(status));
        // This also resets the size just stored, so a retry with the same size builds the buffers
        // again instead of taking the shortcut above.
        destroyFramebuffer();
        return false;
    }
    return true;
}

// Later projection calls multiply onto the flip, so a point they put at y = 0.9 lands at -0.9,
// near the row GL reads first. The flip also reverses triangle winding, which matters for face
// culling. The matrix mode is left at GL_PROJECTION.
void GLESOffscreenContext::loadProjectionForReadBack() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScalef(1.0f, -1.0f, 1.0f);
}

void GLESOffscreenContext::bindFramebuffer() {
    displayState().fbo.bindFramebuffer(GL_FRAMEBUFFER_OES, framebuffer_);
}

void GLESOffscreenContext::toDrawingOrder(const float* rgba, int count, float* out) {
    // `out` may be `rgba` itself.
    for (int i = 0; i < count; ++i, rgba += 4, out += 4) {
        // All four are read before any is written; with `out` equal to `rgba`, the first store
        // would otherwise destroy red before it is moved.
        const float r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
        out[0] = kDrawsRedBlueExchanged ? b : r;
        out[1] = g;
        out[2] = kDrawsRedBlueExchanged ? r : b;
        out[3] = a;
    }
}

std::array<float, 4> GLESOffscreenContext::toDrawingOrder(float r, float g, float b, float a) {
    return kDrawsRedBlueExchanged ? std::array<float, 4>{b, g, r, a} : std::array<float, 4>{r, g, b, a};
}

// Half-transparent white over transparent black gives colour 1 x 0.5 = 0.5 and alpha 0.5 x 1 =
// 0.5. With source alpha as the factor for alpha too, alpha would come out as 0.25 and the
// coverage would be lost. Without the extension the blend function stays as it was.
void GLESOffscreenContext::blendKeepingCoverage() {
    if (blendFuncSeparate_)
        blendFuncSeparate_(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// The returned copy shares its pixels with the context's slot. As long as it lives, frameImage()
// treats that slot as held and does not hand it out for overwriting.
QImage GLESOffscreenContext::readImage(double devicePixelRatio) {
    QImage* frame = readFrame(devicePixelRatio);
    return frame ? *frame : QImage();
}

bool GLESOffscreenContext::readColumns(int x, int width, std::uint32_t* out) {
    return readRect(x, 0, width, height_, out);
}

// Reads from whichever context is current, so makeCurrent() comes first. In a framebuffer 100
// pixels wide, x = 90 with width 10 passes, while width 11 fails and leaves `out` untouched.
bool GLESOffscreenContext::readRect(int x, int y, int width, int height, std::uint32_t* out) {
    if (!framebuffer_ || x < 0 || width < 1 || x + width > width_ || y < 0 || height < 1 || y + height > height_)
        return false;
    // With red and blue exchanged at drawing, GL_RGBA delivers the bytes blue, green, red, alpha,
    // which a little-endian machine reads as 0xAARRGGBB.
    const GLenum glFormat = kDrawsRedBlueExchanged ? GL_RGBA : readsBGRA_ ? GL_BGRA_EXT : GL_RGBA;
    bindFramebuffer();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x, y, width, height, glFormat, GL_UNSIGNED_BYTE, out);
    return true;
}

QImage* GLESOffscreenContext::readFrame(double devicePixelRatio) {
    QImage* frame = frameImage(devicePixelRatio);
    if (!frame)
        return nullptr;
    const GLenum glFormat = kDrawsRedBlueExchanged ? GL_RGBA : readsBGRA_ ? GL_BGRA_EXT : GL_RGBA;
    bindFramebuffer();
    // Four-byte pixels make every row a multiple of 4 bytes, so rows follow each other without
    // gaps, as in a 32-bit QImage.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width_, height_, glFormat, GL_UNSIGNED_BYTE, frame->bits());
    return frame;
}

QImage* GLESOffscreenContext::frameImage(double devicePixelRatio) {
    if (!framebuffer_ || width_ < 1 || height_ < 1)
        return nullptr;
    // Exchanged channels read as they lie are the toolkit's pixels; else the driver's BGRA
    // reading converts, or the image keeps GL's byte order.
    const QImage::Format format =
        kDrawsRedBlueExchanged || readsBGRA_ ? QImage::Format_RGB32 : QImage::Format_RGBX8888;
    // isDetached() is true while the slot has the only reference to its pixels; a copy handed out
    // makes it false until that copy is dropped.
    auto unheld = [](const QImage& frame) { return frame.isNull() || frame.isDetached(); };
    int slot = -1;
    for (int k = 0; k < 2 && slot < 0; ++k)
        if (unheld(frames_[k]) && frames_[k].size() == QSize(width_, height_) && frames_[k].format() == format)
            slot = k;
    if (slot < 0) {
        // A slot nobody holds takes the new size; with both held (the frame shown and a
        // snapshot, say), the older one is left to its holders.
        slot = unheld(frames_[0]) ? 0 : unheld(frames_[1]) ? 1 : 1 - lastSlot_;
        // The assignment drops only this slot's reference, so other holders keep the old pixels.
        // With both slots held and lastSlot_ = 0, slot 1 is replaced.
        frames_[slot] = QImage(width_, height_, format);
        if (frames_[slot].isNull())
            return nullptr;
    }
    lastSlot_ = slot;
    QImage& frame = frames_[slot];
    if (frame.devicePixelRatio() != devicePixelRatio && devicePixelRatio > 0.0)
        frame.setDevicePixelRatio(devicePixelRatio);
    return &frame;
}

// Describes the context current at the call, so this one must be current; a null string from the
// driver shows as "?".
std::string GLESOffscreenContext::renderer() const {
    const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string(r ? r : "?") + " / " + (v ? v : "?");
}

} // namespace screens
