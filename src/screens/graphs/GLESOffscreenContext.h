#pragma once
// An OpenGL ES 1.1 context that draws into a framebuffer object of its own, with no window:
// EGL on Mesa, on the surfaceless platform (or a small pbuffer where that platform is
// missing). A frame is read back into a QImage, which the graph widgets paint and which
// serves snapshots, so the graphs draw the same whether a window is shown, minimised or
// absent, and under Qt's offscreen platform too.
//
// Thread: the thread that created it (main). Several contexts may live side by side; each
// drawing call starts with makeCurrent().

#include <QImage>
#include <QSysInfo>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace screens {

class GLESOffscreenContext {
public:
    // A new context, or nullptr when none can be made (the reason is logged once per process
    // and kept in lastError()).
    static std::unique_ptr<GLESOffscreenContext> create();
    // Why the last create() failed; empty when it did not.
    static std::string lastError();
    // While set, create() makes no context, as on a machine without OpenGL ES 1.1 (tests of
    // the 2-D path, and a driver that misdraws).
    static void setDisabled(bool disabled);

    ~GLESOffscreenContext();
    GLESOffscreenContext(const GLESOffscreenContext&) = delete;
    GLESOffscreenContext& operator=(const GLESOffscreenContext&) = delete;

    // Makes the context current on this thread. False when it cannot be (a lost context):
    // the caller drops it and makes another.
    bool makeCurrent();
    bool isCurrent() const;

    // Colour (RGBA8) and 16-bit depth renderbuffers of `width` x `height` pixels, attached to
    // the context's framebuffer, which is left bound. Remade only when the size changes. False
    // when the framebuffer is incomplete (logged) or the size is out of the driver's range.
    bool resizeFramebuffer(int width, int height);
    // Binds the framebuffer (after other GL work may have bound another).
    void bindFramebuffer();
    int backingWidth() const { return width_; }
    int backingHeight() const { return height_; }

    // Starts the projection matrix with a vertical flip: GL's first row is the bottom one, so
    // a frame drawn upside down reads back top row first with no copy. Call it in place of
    // loading the identity into the projection matrix.
    void loadProjectionForReadBack();
    // Colours go to GL with red and blue exchanged (vertex colours, constant colours and
    // textures alike: blending treats the channels alike, so the frame is the same with its
    // channels exchanged). The framebuffer's bytes are then in the toolkit's own 32-bit pixel
    // order and the read back is a plain copy, not a conversion of every pixel. True on
    // little-endian machines; elsewhere colours go as they are.
    static constexpr bool kDrawsRedBlueExchanged = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    // Copies `count` RGBA colours (4 floats each) from `rgba` to `out` (which may be `rgba`)
    // in the order colours go to GL.
    static void toDrawingOrder(const float* rgba, int count, float* out);
    // The RGBA colour in the order colours go to GL.
    static std::array<float, 4> toDrawingOrder(float r, float g, float b, float a);

    // The framebuffer's pixels as an opaque image (the renderers never lower the alpha the
    // clear sets), rows in memory order: top first for a frame drawn through
    // loadProjectionForReadBack(), at `devicePixelRatio`. The images are kept here: a frame
    // nobody else holds any more is written over instead of allocating another.
    QImage readImage(double devicePixelRatio = 1.0);
    // The same read back, left in the context's own image so that the caller may change its
    // pixels in place before handing out a copy (nullptr when it cannot be made).
    QImage* readFrame(double devicePixelRatio = 1.0);
    // The image readFrame() would fill, of the framebuffer's size, not filled: for a frame
    // put together from several read backs (nullptr when it cannot be made).
    QImage* frameImage(double devicePixelRatio = 1.0);
    // The pixels of columns x .. x + width - 1, every row, top first, in the byte order of
    // readImage(): `out` takes width * backingHeight() values. False when out of range.
    bool readColumns(int x, int width, std::uint32_t* out);
    // The pixels of columns x .. x + width - 1 of rows y .. y + height - 1 (row 0 the top), in
    // the same order: `out` takes width * height values. False when out of range.
    bool readRect(int x, int y, int width, int height, std::uint32_t* out);

    // The widest line and the largest point the driver draws (smoothed), in pixels; wider
    // lines must be drawn as triangles.
    float maxLineWidth() const { return maxLineWidth_; }
    float maxPointSize() const { return maxPointSize_; }
    int maxRenderbufferSize() const { return maxRenderbufferSize_; }

    // True where colour and alpha blend by factors of their own (GL_OES_blend_func_separate).
    bool blendsAlphaSeparately() const { return blendFuncSeparate_ != nullptr; }
    // Blends colour by source alpha, one minus source alpha, and alpha by one, one minus source
    // alpha: drawn over transparent black, a framebuffer pixel then holds what was drawn there
    // premultiplied, with the coverage in its alpha, to be laid over any background later.
    // Only where blendsAlphaSeparately().
    void blendKeepingCoverage();

    // The driver's renderer name ("llvmpipe ..."), for the log and the benchmark.
    std::string renderer() const;

private:
    GLESOffscreenContext() = default;
    void destroyFramebuffer();

    void* display_ = nullptr;
    void* context_ = nullptr;
    void* surface_ = nullptr; // a 1 x 1 pbuffer where surfaceless contexts are not offered
    unsigned framebuffer_ = 0;
    unsigned colourRenderbuffer_ = 0;
    unsigned depthRenderbuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
    float maxLineWidth_ = 1.0f;
    float maxPointSize_ = 1.0f;
    int maxRenderbufferSize_ = 0;
    bool readsBGRA_ = false;
    void (*blendFuncSeparate_)(unsigned, unsigned, unsigned, unsigned) = nullptr;
    QImage frames_[2];
    int lastSlot_ = 0;
};

} // namespace screens
