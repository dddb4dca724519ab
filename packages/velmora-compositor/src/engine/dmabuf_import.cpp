/*
 * Imports client dmabufs through EGL on a headless GLES 2 context and renders into them.
 * headless_renderer loads libEGL, picks a GPU device, creates a context with no surface, fills the
 * Egl and Gl function tables and hands them to EglRenderer. Each renderer call makes that context
 * current and wraps the target dmabuf as an EGL image behind a renderbuffer and framebuffer
 * (Bound). It then draws or reads, and ends with finished, which either exports a fence or waits
 * for the GPU. copy uploads shared-memory rows into a cached texture and draws them with a plain
 * quad, while draw composes pictures with a second program whose uniforms map each destination to
 * its source rectangle.
 */
#include "velmora/compositor/engine/dmabuf_import.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "velmora/log.hpp"

namespace velmora::compositor {

namespace {

constexpr const char* target = "velmora_compositor::dmabuf_import";
constexpr const char* egl_library = "libEGL.so.1";
// Marks a format entry or dmabuf with no explicit modifier. texture_formats adds it as the
// implicit entry of each fourcc, image_attributes then leaves out the modifier attributes, and
// render_modifiers drops it.
constexpr std::uint64_t invalid_modifier = 0x00ffffffffffffffull;

// The unit quad's corners (0,0)..(1,1) become clip coordinates (-1,-1)..(1,1), and each corner
// samples the same texture coordinate, so the whole texture fills the viewport.
const char* vertex_shader = R"(
attribute vec2 position;
varying vec2 texcoord;
void main() {
    texcoord = position;
    gl_Position = vec4(position * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Passes each texel through unchanged, alpha included, so the copy keeps whatever alpha the
// client's rows carried.
const char* fragment_shader = R"(
precision mediump float;
varying vec2 texcoord;
uniform sampler2D frame;
void main() { gl_FragColor = texture2D(frame, texcoord); }
)";

// Composed frames: each picture lands in its destination (the viewport), sampling the source
// rectangle as the picture's transform says; `across` and `down` map the quad to texture
// coordinates.
const char* draw_vertex_shader = R"(
attribute vec2 position;
uniform vec3 across;
uniform vec3 down;
varying vec2 texcoord;
void main() {
    vec3 at = vec3(position, 1.0);
    texcoord = vec2(dot(across, at), dot(down, at));
    gl_Position = vec4(position * 2.0 - 1.0, 0.0, 1.0);
}
)";

// With opaque set to 1.0, max() forces alpha to 1 for formats whose fourth byte is padding. With
// 0.0 the picture's own alpha is kept for blending.
const char* draw_fragment_shader = R"(
precision mediump float;
varying vec2 texcoord;
uniform sampler2D frame;
uniform float opaque;
void main() {
    vec4 colour = texture2D(frame, texcoord);
    gl_FragColor = vec4(colour.rgb, max(colour.a, opaque));
}
)";

// Everything the renderer calls, looked up once.
struct Egl {
    // Handle from dlopen. take searches it before eglGetProcAddress, and the renderer's destructor
    // closes it.
    void* library = nullptr;
    // Fallback for names the library does not export directly. It is read straight with dlsym
    // before any take call uses it.
    PFNEGLGETPROCADDRESSPROC get_proc = nullptr;
    PFNEGLQUERYDEVICESEXTPROC query_devices = nullptr;
    PFNEGLQUERYDEVICESTRINGEXTPROC device_string = nullptr;
    PFNEGLGETPLATFORMDISPLAYEXTPROC platform_display = nullptr;
    PFNEGLINITIALIZEPROC initialize = nullptr;
    PFNEGLTERMINATEPROC terminate = nullptr;
    PFNEGLBINDAPIPROC bind_api = nullptr;
    PFNEGLCREATECONTEXTPROC create_context = nullptr;
    PFNEGLDESTROYCONTEXTPROC destroy_context = nullptr;
    PFNEGLMAKECURRENTPROC make_current = nullptr;
    PFNEGLGETERRORPROC get_error = nullptr;
    // headless_renderer requires create_image, destroy_image and image_renderbuffer. The entries
    // from query_formats on may stay null, and their users test them before calling.
    PFNEGLCREATEIMAGEKHRPROC create_image = nullptr;
    PFNEGLDESTROYIMAGEKHRPROC destroy_image = nullptr;
    PFNEGLQUERYDMABUFFORMATSEXTPROC query_formats = nullptr;
    PFNEGLQUERYDMABUFMODIFIERSEXTPROC query_modifiers = nullptr;
    PFNEGLCREATESYNCKHRPROC create_sync = nullptr;
    PFNEGLDESTROYSYNCKHRPROC destroy_sync = nullptr;
    PFNEGLDUPNATIVEFENCEFDANDROIDPROC dup_fence = nullptr;
    PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC image_renderbuffer = nullptr;
    PFNGLEGLIMAGETARGETTEXTURE2DOESPROC image_texture = nullptr;

    template <class F>
    bool take(F& slot, const char* name) {
        // Tries the library's own symbol first and falls back to eglGetProcAddress only when dlsym
        // finds nothing and get_proc is already set.
        void* address = library ? ::dlsym(library, name) : nullptr;
        if (address == nullptr && get_proc) address = reinterpret_cast<void*>(get_proc(name));
        // The slot is overwritten even on failure, so a missing name leaves it null rather than
        // keeping an older pointer.
        slot = reinterpret_cast<F>(address);
        return slot != nullptr;
    }
};

// The GLES functions, obtained through EGL.
struct Gl {
    decltype(&::glAttachShader) AttachShader = nullptr;
    decltype(&::glBindAttribLocation) BindAttribLocation = nullptr;
    decltype(&::glUniform3f) Uniform3f = nullptr;
    decltype(&::glUniform1f) Uniform1f = nullptr;
    decltype(&::glGetUniformLocation) GetUniformLocation = nullptr;
    decltype(&::glEnable) Enable = nullptr;
    decltype(&::glDisable) Disable = nullptr;
    decltype(&::glBlendFunc) BlendFunc = nullptr;
    decltype(&::glBindFramebuffer) BindFramebuffer = nullptr;
    decltype(&::glBindRenderbuffer) BindRenderbuffer = nullptr;
    decltype(&::glBindTexture) BindTexture = nullptr;
    decltype(&::glCheckFramebufferStatus) CheckFramebufferStatus = nullptr;
    decltype(&::glClear) Clear = nullptr;
    decltype(&::glClearColor) ClearColor = nullptr;
    decltype(&::glCompileShader) CompileShader = nullptr;
    decltype(&::glCreateProgram) CreateProgram = nullptr;
    decltype(&::glCreateShader) CreateShader = nullptr;
    decltype(&::glDeleteFramebuffers) DeleteFramebuffers = nullptr;
    decltype(&::glDeleteProgram) DeleteProgram = nullptr;
    decltype(&::glDeleteRenderbuffers) DeleteRenderbuffers = nullptr;
    decltype(&::glDeleteShader) DeleteShader = nullptr;
    decltype(&::glDeleteTextures) DeleteTextures = nullptr;
    decltype(&::glDisableVertexAttribArray) DisableVertexAttribArray = nullptr;
    decltype(&::glDrawArrays) DrawArrays = nullptr;
    decltype(&::glEnableVertexAttribArray) EnableVertexAttribArray = nullptr;
    decltype(&::glFinish) Finish = nullptr;
    decltype(&::glFlush) Flush = nullptr;
    decltype(&::glFramebufferRenderbuffer) FramebufferRenderbuffer = nullptr;
    decltype(&::glGenFramebuffers) GenFramebuffers = nullptr;
    decltype(&::glGenRenderbuffers) GenRenderbuffers = nullptr;
    decltype(&::glGenTextures) GenTextures = nullptr;
    decltype(&::glGetError) GetError = nullptr;
    decltype(&::glGetProgramiv) GetProgramiv = nullptr;
    decltype(&::glGetShaderiv) GetShaderiv = nullptr;
    decltype(&::glLinkProgram) LinkProgram = nullptr;
    decltype(&::glPixelStorei) PixelStorei = nullptr;
    decltype(&::glReadPixels) ReadPixels = nullptr;
    decltype(&::glShaderSource) ShaderSource = nullptr;
    decltype(&::glTexImage2D) TexImage2D = nullptr;
    decltype(&::glTexSubImage2D) TexSubImage2D = nullptr;
    decltype(&::glFramebufferTexture2D) FramebufferTexture2D = nullptr;
    decltype(&::glTexParameteri) TexParameteri = nullptr;
    decltype(&::glUseProgram) UseProgram = nullptr;
    decltype(&::glVertexAttribPointer) VertexAttribPointer = nullptr;
    decltype(&::glViewport) Viewport = nullptr;

    // All or nothing through &&. Lookup stops at the first missing name, and slots after it keep
    // whatever they held before.
    bool load(Egl& egl) {
        Gl& gl = *this;
        return egl.take(gl.AttachShader, "glAttachShader") &&
               egl.take(gl.BindAttribLocation, "glBindAttribLocation") &&
               egl.take(gl.Uniform3f, "glUniform3f") &&
               egl.take(gl.Uniform1f, "glUniform1f") &&
               egl.take(gl.GetUniformLocation, "glGetUniformLocation") &&
               egl.take(gl.Enable, "glEnable") &&
               egl.take(gl.Disable, "glDisable") &&
               egl.take(gl.BlendFunc, "glBlendFunc") &&
               egl.take(gl.BindFramebuffer, "glBindFramebuffer") &&
               egl.take(gl.BindRenderbuffer, "glBindRenderbuffer") &&
               egl.take(gl.BindTexture, "glBindTexture") &&
               egl.take(gl.CheckFramebufferStatus, "glCheckFramebufferStatus") &&
               egl.take(gl.Clear, "glClear") &&
               egl.take(gl.ClearColor, "glClearColor") &&
               egl.take(gl.CompileShader, "glCompileShader") &&
               egl.take(gl.CreateProgram, "glCreateProgram") &&
               egl.take(gl.CreateShader, "glCreateShader") &&
               egl.take(gl.DeleteFramebuffers, "glDeleteFramebuffers") &&
               egl.take(gl.DeleteProgram, "glDeleteProgram") &&
               egl.take(gl.DeleteRenderbuffers, "glDeleteRenderbuffers") &&
               egl.take(gl.DeleteShader, "glDeleteShader") &&
               egl.take(gl.DeleteTextures, "glDeleteTextures") &&
               egl.take(gl.DisableVertexAttribArray, "glDisableVertexAttribArray") &&
               egl.take(gl.DrawArrays, "glDrawArrays") &&
               egl.take(gl.EnableVertexAttribArray, "glEnableVertexAttribArray") &&
               egl.take(gl.Finish, "glFinish") &&
               egl.take(gl.Flush, "glFlush") &&
               egl.take(gl.FramebufferRenderbuffer, "glFramebufferRenderbuffer") &&
               egl.take(gl.GenFramebuffers, "glGenFramebuffers") &&
               egl.take(gl.GenRenderbuffers, "glGenRenderbuffers") &&
               egl.take(gl.GenTextures, "glGenTextures") &&
               egl.take(gl.GetError, "glGetError") &&
               egl.take(gl.GetProgramiv, "glGetProgramiv") &&
               egl.take(gl.GetShaderiv, "glGetShaderiv") &&
               egl.take(gl.LinkProgram, "glLinkProgram") &&
               egl.take(gl.PixelStorei, "glPixelStorei") &&
               egl.take(gl.ReadPixels, "glReadPixels") &&
               egl.take(gl.ShaderSource, "glShaderSource") &&
               egl.take(gl.TexImage2D, "glTexImage2D") &&
               egl.take(gl.TexSubImage2D, "glTexSubImage2D") &&
               egl.take(gl.FramebufferTexture2D, "glFramebufferTexture2D") &&
               egl.take(gl.TexParameteri, "glTexParameteri") &&
               egl.take(gl.UseProgram, "glUseProgram") &&
               egl.take(gl.VertexAttribPointer, "glVertexAttribPointer") &&
               egl.take(gl.Viewport, "glViewport");
    }
};

// One renderer a process, on the main thread: its table is loaded once.
Gl& gl() {
    // A single table shared by every renderer; each successful headless_renderer call loads it
    // again over the same slots.
    static Gl table;
    return table;
}

// Formats the current eglGetError code in hex, or 0 when get_error was never found. 32 bytes hold
// the fixed text plus any 32-bit code.
std::string egl_error(const Egl& egl) {
    char text[32];
    std::snprintf(text, sizeof text, "EGL error %#x", egl.get_error ? egl.get_error() : 0);
    return text;
}

// Returns the shader name, or 0 when compilation fails, after deleting the failed shader; link
// treats 0 as failure.
GLuint compile(GLenum kind, const char* source) {
    const GLuint shader = gl().CreateShader(kind);
    gl().ShaderSource(shader, 1, &source, nullptr);
    gl().CompileShader(shader);
    GLint ok = 0;
    gl().GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        gl().DeleteShader(shader);
        return 0;
    }
    return shader;
}

// What the display imports: each fourcc with every modifier it lists, those it can only
// sample included, then the implicit modifier, which needs no modifier attributes.
std::vector<wayland::DmabufFormat> texture_formats(const Egl& egl, EGLDisplay display) {
    std::vector<wayland::DmabufFormat> formats;
    EGLint count = 0;
    // Two-call pattern: the first call with a null array only reports how many formats exist; none
    // or a failed query gives an empty list.
    if (!egl.query_formats || !egl.query_formats(display, 0, nullptr, &count) || count <= 0) return formats;
    std::vector<EGLint> codes(static_cast<std::size_t>(count));
    if (!egl.query_formats(display, count, codes.data(), &count)) return formats;
    // The second call may report a different count, so the vector is cut to at most its own size
    // and never below zero.
    codes.resize(static_cast<std::size_t>(std::clamp<EGLint>(count, 0, EGLint(codes.size()))));
    for (const EGLint code : codes) {
        EGLint listed = 0;
        if (egl.query_modifiers && egl.query_modifiers(display, code, 0, nullptr, nullptr, &listed) && listed > 0) {
            std::vector<EGLuint64KHR> modifiers(static_cast<std::size_t>(listed));
            if (egl.query_modifiers(display, code, listed, modifiers.data(), nullptr, &listed)) {
                modifiers.resize(static_cast<std::size_t>(std::clamp<EGLint>(listed, 0, EGLint(modifiers.size()))));
                // Each explicit modifier becomes its own entry. The sentinel is skipped here
                // because it is appended once below.
                for (const EGLuint64KHR modifier : modifiers)
                    if (modifier != invalid_modifier) formats.push_back({std::uint32_t(code), modifier});
            }
        }
        // Appended for every fourcc even when the modifier query is missing or fails. For example,
        // a fourcc listing modifiers A and B yields three entries: A, B, then the implicit one.
        formats.push_back({std::uint32_t(code), invalid_modifier});
    }
    return formats;
}

// The EGL image attributes of a dmabuf, planes and modifier included.
std::vector<EGLint> image_attributes(const Dmabuf& dmabuf) {
    // Key/value pairs for eglCreateImageKHR. The size and fourcc come first, then each plane's fd,
    // offset and pitch.
    std::vector<EGLint> attributes{EGL_WIDTH, EGLint(dmabuf.width), EGL_HEIGHT, EGLint(dmabuf.height),
                                   EGL_LINUX_DRM_FOURCC_EXT, EGLint(dmabuf.fourcc)};
    // Row i holds the fd, offset, pitch, modifier-low and modifier-high keys for plane i.
    static constexpr std::array<std::array<EGLint, 5>, 4> plane_keys{{
        {EGL_DMA_BUF_PLANE0_FD_EXT, EGL_DMA_BUF_PLANE0_OFFSET_EXT, EGL_DMA_BUF_PLANE0_PITCH_EXT,
         EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT},
        {EGL_DMA_BUF_PLANE1_FD_EXT, EGL_DMA_BUF_PLANE1_OFFSET_EXT, EGL_DMA_BUF_PLANE1_PITCH_EXT,
         EGL_DMA_BUF_PLANE1_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE1_MODIFIER_HI_EXT},
        {EGL_DMA_BUF_PLANE2_FD_EXT, EGL_DMA_BUF_PLANE2_OFFSET_EXT, EGL_DMA_BUF_PLANE2_PITCH_EXT,
         EGL_DMA_BUF_PLANE2_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE2_MODIFIER_HI_EXT},
        {EGL_DMA_BUF_PLANE3_FD_EXT, EGL_DMA_BUF_PLANE3_OFFSET_EXT, EGL_DMA_BUF_PLANE3_PITCH_EXT,
         EGL_DMA_BUF_PLANE3_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE3_MODIFIER_HI_EXT},
    }};
    // At most four planes are described; any further planes in the dmabuf are ignored.
    for (std::size_t i = 0; i < dmabuf.planes.size() && i < 4; ++i) {
        const auto& plane = dmabuf.planes[i];
        attributes.insert(attributes.end(), {plane_keys[i][0], plane.fd.get(), plane_keys[i][1], EGLint(plane.offset),
                                             plane_keys[i][2], EGLint(plane.stride)});
        // The 64-bit modifier is split into two 32-bit halves. For example, 0x0000000100000002
        // gives low 2 and high 1. It is repeated on each plane and omitted entirely for the
        // implicit modifier.
        if (dmabuf.modifier != invalid_modifier)
            attributes.insert(attributes.end(), {plane_keys[i][3], EGLint(dmabuf.modifier & 0xffffffff),
                                                 plane_keys[i][4], EGLint(dmabuf.modifier >> 32)});
    }
    // Terminates the list; EGL reads pairs until it meets this key.
    attributes.push_back(EGL_NONE);
    return attributes;
}

// The only HeadlessRenderer built here. It owns the EGL display, context and library handle, plus
// the two lazily linked programs.
class EglRenderer final : public HeadlessRenderer {
public:
    // Takes ownership of the initialised display and the context. The import format list is
    // queried once here and served from the copy afterwards.
    EglRenderer(Egl egl, EGLDisplay display, EGLContext context, std::optional<std::filesystem::path> node,
                std::optional<std::uint64_t> main_device)
        : egl_(egl),
          display_(display),
          context_(context),
          node_(std::move(node)),
          main_device_(main_device),
          import_formats_(texture_formats(egl_, display_)) {}

    // The context is made current so the program names are deleted in the context that created
    // them. It is released before being destroyed, then the display is terminated.
    ~EglRenderer() override {
        egl_.make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
        if (program_ != 0) gl().DeleteProgram(program_);
        if (draw_program_ != 0) gl().DeleteProgram(draw_program_);
        egl_.make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        egl_.destroy_context(display_, context_);
        egl_.terminate(display_);
        ::dlclose(egl_.library);
    }

    std::optional<std::filesystem::path> node() const override { return node_; }
    std::optional<std::uint64_t> main_device() const override { return main_device_; }
    std::vector<wayland::DmabufFormat> import_formats() const override { return import_formats_; }

    // Lists the modifiers the GPU can render into for fourcc, using the same two-call pattern as
    // texture_formats. The second call also fills the external flags.
    std::vector<std::uint64_t> render_modifiers(std::uint32_t fourcc) const override {
        std::vector<std::uint64_t> kept;
        if (!egl_.query_modifiers) return kept;
        EGLint count = 0;
        if (!egl_.query_modifiers(display_, EGLint(fourcc), 0, nullptr, nullptr, &count) || count <= 0) return kept;
        std::vector<EGLuint64KHR> modifiers(static_cast<std::size_t>(count));
        std::vector<EGLBoolean> external(static_cast<std::size_t>(count));
        egl_.query_modifiers(display_, EGLint(fourcc), count, modifiers.data(), external.data(), &count);
        for (EGLint i = 0; i < count; ++i) {
            // An external-only modifier can be sampled but not drawn into.
            if (modifiers[i] != invalid_modifier && !external[i]) kept.push_back(modifiers[i]);
        }
        return kept;
    }

    // Only checks that the dmabuf imports: the image is created and destroyed at once, and nothing
    // stays bound.
    Result<Unit, std::string> import_dmabuf(const Dmabuf& dmabuf) override {
        if (!egl_.make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) return fail(egl_error(egl_));
        const std::vector<EGLint> attributes = image_attributes(dmabuf);
        EGLImageKHR image = egl_.create_image(display_, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attributes.data());
        if (image == EGL_NO_IMAGE_KHR) return fail(egl_error(egl_));
        egl_.destroy_image(display_, image);
        return Unit{};
    }

    // Uploads the client's shared-memory frame into a texture, then draws that texture across the
    // whole dmabuf. It returns a fence fd when one was asked for and could be exported. Otherwise
    // it returns an empty fd after the GPU has finished.
    Result<OwnedFd, CopyError> copy(ClientBuffer& buffer, const BufferShape& shape, const Dmabuf& dmabuf,
                                    std::optional<BufferRect> damage, CachedTexture& cached, bool fence) override {
        if (!egl_.make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
            return fail(CopyError{CopyError::Kind::Gles, egl_error(egl_)});
        auto failed = [&](std::string why) { return fail(CopyError{CopyError::Kind::Gles, std::move(why)}); };
        // The copy program is linked on first use and kept until the renderer is destroyed.
        if (program_ == 0 && !build_program()) return failed("the copy shader would not build");

        const auto layout = buffer.shm();
        if (!layout) return failed("the buffer is not in shared memory");
        // Only abgr8888 and xbgr8888 are uploaded as RGBA; every other fourcc goes up as BGRA.
        const GLenum format = shape.fourcc == fourcc::abgr8888 || shape.fourcc == fourcc::xbgr8888 ? GL_RGBA : GL_BGRA_EXT;
        // texture_upload compares the cached shape with this frame and the damage. Its answer
        // picks between a fresh texture, a whole upload into the cached one, or a damage-only
        // update.
        const TextureUpload how = texture_upload(cached.shape, shape, damage);
        // A frame of another fourcc at the cached size draws from a texture of its own.
        std::shared_ptr<void> uncached;
        // For Uncached the texture lives in the local uncached pointer, whose deleter frees it
        // when this call returns; otherwise the cached texture is reused or created.
        std::shared_ptr<void>& texture = how == TextureUpload::Uncached ? uncached : cached.texture;
        if (texture == nullptr) texture = new_texture();
        // Any result but Damage replaces the whole image with TexImage2D, which also sets the
        // texture's size.
        const bool whole = how != TextureUpload::Damage;
        gl().BindTexture(GL_TEXTURE_2D, name_of(texture));
        BufferRect rows{0, 0, std::int32_t(shape.width), std::int32_t(shape.height)};
        // Only a damage update narrows the rows to the damaged rectangle.
        if (!whole) rows = *damage;
        bool uploaded = false;
        // The lambda runs against the client's pool bytes. uploaded records whether the layout
        // check passed, and a false return from read_pool is passed on through pool_faulted.
        const bool read = buffer.read_pool([&](std::span<const std::uint8_t> pool) {
            // The last byte the frame needs. For example, offset 0, stride 400, height 100 and
            // width 100 give 0 + 400 × 99 + 100 × 4 = 40000 bytes.
            const std::uint64_t need =
                std::uint64_t(std::max(layout->offset, 0)) + std::uint64_t(std::max(layout->stride, 0)) * (shape.height - 1) +
                std::uint64_t(shape.width) * 4;
            // Rejects a negative offset, rows shorter than width × 4 bytes, or a frame ending past
            // the pool.
            if (layout->offset < 0 || layout->stride < std::int32_t(shape.width * 4) || need > pool.size()) return;
            // An empty damage rectangle still counts as uploaded: the texture stays as it was and
            // the draw below runs.
            uploaded = true;
            if (rows.width <= 0 || rows.height <= 0) return;
            // Points at the rectangle's top-left pixel. For a whole upload rows starts at (0,0),
            // so this is just the layout offset.
            const std::uint8_t* first = pool.data() + layout->offset + std::size_t(rows.y) * std::size_t(layout->stride) +
                                        std::size_t(rows.x) * 4;
            // The row length is counted in pixels, so stride / 4 lets GL skip each row's padding.
            // For example, a stride of 400 gives 100 pixels.
            gl().PixelStorei(GL_UNPACK_ROW_LENGTH_EXT, layout->stride / 4);
            if (whole)
                gl().TexImage2D(GL_TEXTURE_2D, 0, GLint(format), GLsizei(shape.width), GLsizei(shape.height), 0, format,
                                GL_UNSIGNED_BYTE, first);
            else
                gl().TexSubImage2D(GL_TEXTURE_2D, 0, rows.x, rows.y, rows.width, rows.height, format, GL_UNSIGNED_BYTE,
                                   first);
            // Restored to 0 so later uploads with tightly packed rows, such as draw_one's, do not
            // inherit this stride.
            gl().PixelStorei(GL_UNPACK_ROW_LENGTH_EXT, 0);
        });
        if (!read) buffer.pool_faulted();
        // Reached when the layout check rejected the frame or read_pool never ran the lambda.
        if (!uploaded) {
            // Whatever the texture held is not the window's last frame any more.
            if (how != TextureUpload::Uncached) cached = {};
            return failed("the client's rows do not lie in its pool");
        }
        // Catches errors from the texture upload before any drawing.
        if (GLenum error = gl().GetError(); error != GL_NO_ERROR) {
            if (how != TextureUpload::Uncached) cached = {};
            return failed("texture upload error " + std::to_string(error));
        }
        // The shape is recorded only after a clean upload, so the next texture_upload compares
        // against what the texture really holds.
        if (how != TextureUpload::Uncached) cached.shape = shape;

        // Binds the destination dmabuf as the framebuffer; it stays bound until bound is destroyed
        // when this method returns.
        auto bound = Bound::bind(egl_, display_, dmabuf);
        if (!bound) return failed(std::move(bound).error());
        const bool complete = (*bound)->complete;
        // The frame sampler is never set, so it reads texture unit 0, where the texture was bound
        // above.
        if (complete) {
            gl().Viewport(0, 0, GLsizei(shape.width), GLsizei(shape.height));
            gl().ClearColor(0, 0, 0, 0);
            gl().Clear(GL_COLOR_BUFFER_BIT);
            gl().UseProgram(program_);
            // Four corners of the unit square drawn as a triangle strip cover the whole viewport.
            static const GLfloat quad[] = {0, 0, 1, 0, 0, 1, 1, 1};
            gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
            gl().EnableVertexAttribArray(0);
            gl().DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            gl().DisableVertexAttribArray(0);
        }
        // An incomplete framebuffer drew nothing, so there is nothing to fence or wait for.
        OwnedFd exported = complete ? finished(fence) : OwnedFd();
        // Read on both paths, which also clears the GL error flag it reports before the next call.
        const GLenum error = gl().GetError();
        if (!complete) return failed("the GPU buffer cannot be drawn into");
        if (error != GL_NO_ERROR) return failed("draw error " + std::to_string(error));
        // May be an empty fd when no fence was wanted or none could be exported; finished has then
        // already waited for the GPU.
        return exported;
    }

    // Reads a rectangle of the dmabuf back as bytes with B and R swapped, width × height × 4
    // bytes.
    Result<std::vector<std::uint8_t>, CopyError> read_back(const Dmabuf& dmabuf, const BufferRect& source) override {
        auto failed = [&](std::string why) { return fail(CopyError{CopyError::Kind::Gles, std::move(why)}); };
        // The sums are made in 64 bits, so x + width cannot wrap before it is compared with the
        // buffer's size.
        if (source.x < 0 || source.y < 0 || source.width <= 0 || source.height <= 0 ||
            std::uint64_t(source.x) + std::uint64_t(source.width) > dmabuf.width ||
            std::uint64_t(source.y) + std::uint64_t(source.height) > dmabuf.height)
            return failed("the rectangle to read lies outside the GPU buffer");
        if (!egl_.make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) return failed(egl_error(egl_));
        auto bound = Bound::bind(egl_, display_, dmabuf);
        if (!bound) return failed(std::move(bound).error());
        if (!(*bound)->complete) return failed("the GPU buffer cannot be read");
        // GLES always reads RGBA bytes; the rows come in the buffer's own order.
        std::vector<std::uint8_t> pixels(std::size_t(source.width) * std::size_t(source.height) * 4);
        // With four-byte pixels, rows never need padding, so the vector's size of width × height ×
        // 4 is exact.
        gl().PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl().ReadPixels(source.x, source.y, source.width, source.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        if (GLenum error = gl().GetError(); error != GL_NO_ERROR) return failed("read error " + std::to_string(error));
        // Swaps bytes 0 and 2 of each pixel, so R,G,B,A comes back as B,G,R,A.
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
        return pixels;
    }

    // Reads the whole cached texture through a temporary framebuffer, with the same byte swap as
    // read_back.
    Result<std::vector<std::uint8_t>, std::string> texture_pixels(const CachedTexture& cached) override {
        if (!cached.texture || !cached.shape) return fail(std::string("no texture is cached"));
        if (!egl_.make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) return fail(egl_error(egl_));
        GLuint framebuffer = 0;
        gl().GenFramebuffers(1, &framebuffer);
        gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name_of(cached.texture), 0);
        // Sized from the cached shape, which copy records only after a clean upload.
        std::vector<std::uint8_t> pixels(std::size_t(cached.shape->width) * cached.shape->height * 4);
        const bool complete = gl().CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) {
            gl().PixelStorei(GL_PACK_ALIGNMENT, 4);
            gl().ReadPixels(0, 0, GLsizei(cached.shape->width), GLsizei(cached.shape->height), GL_RGBA,
                            GL_UNSIGNED_BYTE, pixels.data());
        }
        // The framebuffer is unbound and deleted before any error return, so nothing is left bound
        // to the deleted name.
        gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl().DeleteFramebuffers(1, &framebuffer);
        if (!complete) return fail(std::string("the texture cannot be read"));
        if (GLenum error = gl().GetError(); error != GL_NO_ERROR) return fail("read error " + std::to_string(error));
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
        return pixels;
    }

    // Clears the target dmabuf to transparent, then blends each picture over it in order, so later
    // pictures land on top.
    Result<OwnedFd, CopyError> draw(const Dmabuf& target, std::span<const Picture> pictures, bool fence) override {
        auto failed = [&](std::string why) { return fail(CopyError{CopyError::Kind::Gles, std::move(why)}); };
        if (!egl_.make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) return failed(egl_error(egl_));
        // The drawing program is linked on first use; the assignment inside the condition stores
        // it for later calls.
        if (draw_program_ == 0 && (draw_program_ = link(draw_vertex_shader, draw_fragment_shader)) == 0)
            return failed("the drawing shader would not build");
        auto bound = Bound::bind(egl_, display_, target);
        if (!bound) return failed(std::move(bound).error());
        if (!(*bound)->complete) return failed("the GPU buffer cannot be drawn into");
        gl().Viewport(0, 0, GLsizei(target.width), GLsizei(target.height));
        gl().ClearColor(0, 0, 0, 0);
        gl().Clear(GL_COLOR_BUFFER_BIT);
        gl().UseProgram(draw_program_);
        // Premultiplied pictures over what is drawn already.
        gl().Enable(GL_BLEND);
        gl().BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        for (const Picture& drawing : pictures) {
            if (auto drawn = draw_one(drawing); !drawn) {
                // Blending is switched off on every exit so copy's plain draw does not inherit it.
                gl().Disable(GL_BLEND);
                return failed(std::move(drawn).error());
            }
        }
        gl().Disable(GL_BLEND);
        // Waits or fences before the error check, so the GPU work is settled either way.
        OwnedFd exported = finished(fence);
        if (GLenum error = gl().GetError(); error != GL_NO_ERROR) return failed("draw error " + std::to_string(error));
        return exported;
    }

private:
    // A dmabuf bound as the framebuffer for as long as this lives.
    struct Bound {
        // Points into the renderer's egl_, so a Bound must not outlive its renderer.
        const Egl* egl = nullptr;
        EGLDisplay display = EGL_NO_DISPLAY;
        EGLImageKHR image = EGL_NO_IMAGE_KHR;
        GLuint renderbuffer = 0;
        GLuint framebuffer = 0;
        // Whether the image-backed framebuffer can be drawn into or read. Callers check it before
        // using the framebuffer.
        bool complete = false;

        // Imports the dmabuf as an EGL image, backs a new renderbuffer with it, attaches that to a
        // new framebuffer and leaves both bound. Only a failed import is an error; an incomplete
        // framebuffer is reported through complete.
        static Result<std::unique_ptr<Bound>, std::string> bind(const Egl& egl, EGLDisplay display,
                                                                const Dmabuf& dmabuf) {
            const std::vector<EGLint> attributes = image_attributes(dmabuf);
            EGLImageKHR image =
                egl.create_image(display, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attributes.data());
            if (image == EGL_NO_IMAGE_KHR) return fail("the GPU buffer would not import: " + egl_error(egl));
            auto bound = std::make_unique<Bound>();
            bound->egl = &egl;
            bound->display = display;
            bound->image = image;
            gl().GenRenderbuffers(1, &bound->renderbuffer);
            gl().BindRenderbuffer(GL_RENDERBUFFER, bound->renderbuffer);
            egl.image_renderbuffer(GL_RENDERBUFFER, image);
            gl().GenFramebuffers(1, &bound->framebuffer);
            gl().BindFramebuffer(GL_FRAMEBUFFER, bound->framebuffer);
            gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, bound->renderbuffer);
            bound->complete = gl().CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
            return bound;
        }
        Bound() = default;
        // Not copyable: each copy's destructor would delete the same GL names and destroy the same
        // image.
        Bound(const Bound&) = delete;
        Bound& operator=(const Bound&) = delete;
        // Unbinds before deleting so the current framebuffer never refers to a deleted name; the
        // image goes last, after the renderbuffer that used it.
        ~Bound() {
            gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
            gl().DeleteFramebuffers(1, &framebuffer);
            gl().DeleteRenderbuffers(1, &renderbuffer);
            egl->destroy_image(display, image);
        }
    };

    // The fence of what was drawn when asked and exportable; otherwise the drawing has landed
    // when this returns, as whoever reads the buffer next must find it.
    OwnedFd finished(bool fence) {
        // Stays empty unless a fence was asked for and both the sync and dup functions exist.
        OwnedFd exported;
        if (fence && egl_.create_sync && egl_.dup_fence) {
            // The sync is created before Flush so its fence covers the queued drawing and Flush
            // submits it. The duplicated fd belongs to the result and the sync itself is
            // destroyed.
            EGLSyncKHR sync = egl_.create_sync(display_, EGL_SYNC_NATIVE_FENCE_ANDROID, nullptr);
            gl().Flush();
            if (sync != EGL_NO_SYNC_KHR) {
                exported = OwnedFd(egl_.dup_fence(display_, sync));
                egl_.destroy_sync(display_, sync);
            }
        }
        // Without an exported fence, glFinish blocks until all drawing is done.
        if (!exported.valid()) gl().Finish();
        return exported;
    }

    // One picture into its destination; the texture lives for this draw only.
    Result<Unit, std::string> draw_one(const Picture& drawing) {
        const BufferRect& to = drawing.destination;
        if (to.width <= 0 || to.height <= 0 || drawing.transform > 7) return Unit{};
        GLuint texture = 0;
        gl().GenTextures(1, &texture);
        gl().BindTexture(GL_TEXTURE_2D, texture);
        gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Deletes the texture and, once created, the picture's EGL image on every return path,
        // errors included.
        struct Gone {
            GLuint& texture;
            EGLImageKHR image = EGL_NO_IMAGE_KHR;
            const Egl& egl;
            EGLDisplay display;
            ~Gone() {
                gl().DeleteTextures(1, &texture);
                if (image != EGL_NO_IMAGE_KHR) egl.destroy_image(display, image);
            }
        } gone{texture, EGL_NO_IMAGE_KHR, egl_, display_};
        double width = 0, height = 0;
        bool opaque = false;
        if (const auto* memory = std::get_if<MemoryImage>(&drawing.image)) {
            const std::uint64_t row = std::uint64_t(memory->width) * 4;
            // For example, width 100 gives rows of 400 bytes; a stride of 400 and a height of 10
            // need 9 × 400 + 400 = 4000 bytes. The stride must be a multiple of 4 to become a row
            // length in pixels.
            if (memory->height == 0 || memory->stride < row || memory->stride % 4 != 0 ||
                (memory->height - 1) * std::uint64_t(memory->stride) + row > memory->bytes.size())
                return fail(std::string("a picture's rows reach outside its memory"));
            gl().PixelStorei(GL_UNPACK_ROW_LENGTH_EXT, GLint(memory->stride / 4));
            // Memory pictures are always uploaded as BGRA, whatever their fourcc.
            gl().TexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, GLsizei(memory->width), GLsizei(memory->height), 0,
                            GL_BGRA_EXT, GL_UNSIGNED_BYTE, memory->bytes.data());
            gl().PixelStorei(GL_UNPACK_ROW_LENGTH_EXT, 0);
            width = memory->width;
            height = memory->height;
            // Any fourcc but argb8888 treats its fourth byte as padding and is drawn opaque;
            // dmabuf pictures keep their alpha.
            opaque = memory->fourcc != fourcc::argb8888;
        } else {
            // The other variant of the picture's image is a pointer to a dmabuf, sampled directly
            // through an EGL image with no copy.
            const Dmabuf& dmabuf = *std::get<const Dmabuf*>(drawing.image);
            if (!egl_.image_texture) return fail(std::string("this GPU samples no dmabuf images"));
            const std::vector<EGLint> attributes = image_attributes(dmabuf);
            gone.image = egl_.create_image(display_, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attributes.data());
            if (gone.image == EGL_NO_IMAGE_KHR) return fail("a picture's GPU buffer would not import: " + egl_error(egl_));
            // Makes the bound texture sample the imported image; the image stays alive through
            // gone until the draw is issued.
            egl_.image_texture(GL_TEXTURE_2D, gone.image);
            width = dmabuf.width;
            height = dmabuf.height;
        }
        if (GLenum error = gl().GetError(); error != GL_NO_ERROR) return fail("texture error " + std::to_string(error));
        // A zero width or height would divide by zero below, so such a picture is skipped.
        if (width <= 0 || height <= 0) return Unit{};

        // The picture's own transform (the drawing carries the one that turns it upright), and
        // for the destination's fractions (a, b) the source fractions it samples, as the CPU
        // copy does: {constant, per a, per b} for the column, then for the row.
        static constexpr double fractions[8][2][3] = {
            {{0, 1, 0}, {0, 0, 1}},   {{1, 0, -1}, {0, 1, 0}},  {{1, -1, 0}, {1, 0, -1}}, {{0, 0, 1}, {1, -1, 0}},
            {{1, -1, 0}, {0, 0, 1}},  {{1, 0, -1}, {1, -1, 0}}, {{0, 1, 0}, {1, 0, -1}},  {{0, 0, 1}, {0, 1, 0}},
        };
        // Transforms 1 and 3 swap, as do 5 and 7; the others map to themselves before indexing
        // fractions.
        const std::uint8_t own = drawing.transform == 1 ? 3 : drawing.transform == 3 ? 1 : drawing.transform == 5 ? 7
                                 : drawing.transform == 7 ? 5 : drawing.transform;
        // f[k] holds {constant, per a, per b}, while the shader's dot with (a, b, 1) wants {per a,
        // per b, constant}, hence the reordering below.
        const auto& f = fractions[own];
        const auto [sx, sy, sw, sh] = drawing.source;
        // Example: transform 0, source (10, 20, 100, 50) on a 200×100 image gives across (0.5, 0,
        // 0.05) and down (0, 0.5, 0.2). The quad corner (1,1) then samples (0.55, 0.7).
        gl().Uniform3f(gl().GetUniformLocation(draw_program_, "across"), GLfloat(f[0][1] * sw / width),
                       GLfloat(f[0][2] * sw / width), GLfloat((sx + f[0][0] * sw) / width));
        gl().Uniform3f(gl().GetUniformLocation(draw_program_, "down"), GLfloat(f[1][1] * sh / height),
                       GLfloat(f[1][2] * sh / height), GLfloat((sy + f[1][0] * sh) / height));
        gl().Uniform1f(gl().GetUniformLocation(draw_program_, "opaque"), opaque ? 1.0f : 0.0f);
        // The viewport is narrowed to the destination, so the unit quad covers exactly that
        // rectangle of the target.
        gl().Viewport(to.x, to.y, to.width, to.height);
        static const GLfloat quad[] = {0, 0, 1, 0, 0, 1, 1, 1};
        gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
        gl().EnableVertexAttribArray(0);
        gl().DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        gl().DisableVertexAttribArray(0);
        return Unit{};
    }

    // The linked program of two shaders, or 0.
    static GLuint link(const char* vertex_source, const char* fragment_source) {
        const GLuint vertex = compile(GL_VERTEX_SHADER, vertex_source);
        const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragment_source);
        if (vertex == 0 || fragment == 0) return 0;
        GLuint program = gl().CreateProgram();
        gl().AttachShader(program, vertex);
        gl().AttachShader(program, fragment);
        // Binds position to attribute 0 before linking, matching the VertexAttribPointer(0, …)
        // calls that feed the quads.
        gl().BindAttribLocation(program, 0, "position");
        gl().LinkProgram(program);
        // Shaders may be deleted once linked; the program keeps what it needs.
        gl().DeleteShader(vertex);
        gl().DeleteShader(fragment);
        GLint linked = 0;
        gl().GetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            gl().DeleteProgram(program);
            program = 0;
        }
        return program;
    }

    // A texture for the client copies, deleted when its last holder lets go; the holders go
    // before the renderer (the frame side keeps them after it).
    std::shared_ptr<void> new_texture() {
        // The GL name lives on the heap so a shared_ptr<void> can own it; name_of reads it back.
        auto* name = new GLuint(0);
        gl().GenTextures(1, name);
        gl().BindTexture(GL_TEXTURE_2D, *name);
        gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The deleter makes the renderer's context current first, because the last holder may let
        // go while no context is current. It captures this, so every holder must release before
        // the renderer is destroyed.
        return std::shared_ptr<void>(name, [this](void* texture) {
            auto* doomed = static_cast<GLuint*>(texture);
            egl_.make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
            gl().DeleteTextures(1, doomed);
            delete doomed;
        });
    }
    static GLuint name_of(const std::shared_ptr<void>& texture) { return *static_cast<const GLuint*>(texture.get()); }

    // Links the copy program; false leaves program_ at 0, so the next copy tries again.
    bool build_program() {
        program_ = link(vertex_shader, fragment_shader);
        return program_ != 0;
    }

    // The renderer's own copy of the table. Bound and Gone refer to it, so it must stay in place
    // for as long as they live.
    Egl egl_;
    EGLDisplay display_;
    EGLContext context_;
    std::optional<std::filesystem::path> node_;
    std::optional<std::uint64_t> main_device_;
    std::vector<wayland::DmabufFormat> import_formats_;
    // 0 until the first copy or draw links the program; the destructor deletes only programs that
    // were linked.
    GLuint program_ = 0;
    GLuint draw_program_ = 0;
};

// Matches a whole space-separated word. For example, in "EGL_EXT_foo_bar EGL_EXT_foo", looking for
// EGL_EXT_foo skips the hit at 0 (followed by '_') and accepts the one at 16, which starts after a
// space and ends the string.
bool has_extension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const std::string_view all(list);
    const std::string_view wanted(name);
    for (std::size_t at = 0; (at = all.find(wanted, at)) != std::string_view::npos; at += wanted.size()) {
        const bool starts = at == 0 || all[at - 1] == ' ';
        const bool ends = at + wanted.size() == all.size() || all[at + wanted.size()] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

// The same setup with a callback that ignores the chosen device.
Result<std::unique_ptr<HeadlessRenderer>, ImportError> headless_renderer() {
    return headless_renderer([](const RendererDevice&) {});
}

// Builds the renderer step by step. Each failure returns an ImportError naming the stage: the
// library, EGL, device choice or GLES.
Result<std::unique_ptr<HeadlessRenderer>, ImportError> headless_renderer(const DeviceFound& found) {
    const auto error = [](ImportError::Kind kind, std::string cause = {}) {
        return fail(ImportError{kind, std::move(cause)});
    };
    // Only proves that EGL is there; the renderer keeps a handle of its own. The EGL stack
    // stays mapped for the process's life (RTLD_NODELETE): its drivers keep allocations
    // and threads' state that would otherwise point into unmapped code.
    void* probe = ::dlopen(egl_library, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (probe == nullptr) return error(ImportError::Kind::NoLibrary);
    ::dlclose(probe);

    Egl egl;
    // The handle the renderer keeps. From here on, Unload closes it on every failure return.
    egl.library = ::dlopen(egl_library, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (egl.library == nullptr) return error(ImportError::Kind::NoLibrary);
    // Closes the library when this function returns early; keep is set only once the renderer
    // takes the handle.
    struct Unload {
        Egl& egl;
        bool keep = false;
        ~Unload() {
            if (!keep) ::dlclose(egl.library);
        }
    } unload{egl};
    // Looked up with dlsym alone so that the take calls below can fall back on it.
    egl.get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(::dlsym(egl.library, "eglGetProcAddress"));
    // Device enumeration, platform displays and context control are all required; any missing one
    // ends setup.
    if (!egl.get_proc || !egl.take(egl.query_devices, "eglQueryDevicesEXT") ||
        !egl.take(egl.device_string, "eglQueryDeviceStringEXT") ||
        !egl.take(egl.platform_display, "eglGetPlatformDisplayEXT") || !egl.take(egl.initialize, "eglInitialize") ||
        !egl.take(egl.terminate, "eglTerminate") || !egl.take(egl.bind_api, "eglBindAPI") ||
        !egl.take(egl.create_context, "eglCreateContext") || !egl.take(egl.destroy_context, "eglDestroyContext") ||
        !egl.take(egl.make_current, "eglMakeCurrent") || !egl.take(egl.get_error, "eglGetError"))
        return error(ImportError::Kind::Egl, "EGL lacks device enumeration");

    // Two-call pattern: first the device count, then the devices; a count of zero leaves the list
    // empty.
    EGLint count = 0;
    if (!egl.query_devices(0, nullptr, &count)) return error(ImportError::Kind::Egl, egl_error(egl));
    std::vector<EGLDeviceEXT> devices(std::size_t(std::max(count, 0)));
    if (count > 0 && !egl.query_devices(count, devices.data(), &count))
        return error(ImportError::Kind::Egl, egl_error(egl));
    EGLDeviceEXT chosen = EGL_NO_DEVICE_EXT;
    // Picks the first device that does not advertise EGL_MESA_device_software.
    for (EGLDeviceEXT device : devices) {
        if (!has_extension(egl.device_string(device, EGL_EXTENSIONS), "EGL_MESA_device_software")) {
            chosen = device;
            break;
        }
    }
    // When every device is a software one, the first device is used anyway.
    if (chosen == EGL_NO_DEVICE_EXT && !devices.empty()) chosen = devices.front();
    if (chosen == EGL_NO_DEVICE_EXT) return error(ImportError::Kind::NoDevice);

    const char* extensions = egl.device_string(chosen, EGL_EXTENSIONS);
    std::optional<std::filesystem::path> node;
    // The render node is preferred; the primary DRM node is used only when no render node is
    // reported.
    if (has_extension(extensions, "EGL_EXT_device_drm_render_node")) {
        if (const char* render = egl.device_string(chosen, EGL_DRM_RENDER_NODE_FILE_EXT)) node = render;
    }
    if (!node && has_extension(extensions, "EGL_EXT_device_drm")) {
        if (const char* primary = egl.device_string(chosen, EGL_DRM_DEVICE_FILE_EXT)) node = primary;
    }
    std::optional<std::uint64_t> main_device;
    if (node) {
        struct stat info {};
        // st_rdev is the device number of the node, kept as main_device. A stat failure is logged
        // and leaves main_device empty.
        if (::stat(node->c_str(), &info) == 0) {
            main_device = info.st_rdev;
        } else {
            log::warn(target, "cannot stat the render node",
                      {log::Field::plain("path", node->string()), log::Field::plain("err", SysError::last().text())});
        }
    }
    log::debug(target, "dmabuf import device",
               {log::Field::optional_text("device", node ? std::optional(node->string()) : std::nullopt),
                log::Field::plain("main_device", main_device ? "Some(" + std::to_string(*main_device) + ")" : "None")});
    // The caller learns the device before the display and context are created, so it hears of it
    // even when a later step fails.
    found(RendererDevice{node, main_device});

    // A display on the chosen device itself, with no window system.
    EGLDisplay display = egl.platform_display(EGL_PLATFORM_DEVICE_EXT, chosen, nullptr);
    if (display == EGL_NO_DISPLAY || !egl.initialize(display, nullptr, nullptr))
        return error(ImportError::Kind::Egl, egl_error(egl));
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = EGL_NO_CONTEXT;
    // A GLES 2 context with no config and no surface; every later make_current passes
    // EGL_NO_SURFACE.
    if (egl.bind_api(EGL_OPENGL_ES_API))
        context = egl.create_context(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attributes);
    // The error text is taken before cleanup, since cleanup could replace the EGL error.
    if (context == EGL_NO_CONTEXT || !egl.make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        const std::string cause = egl_error(egl);
        if (context != EGL_NO_CONTEXT) egl.destroy_context(display, context);
        egl.terminate(display);
        return error(ImportError::Kind::Egl, cause);
    }
    // The GL table is filled while the new context is current. The EGL image functions checked
    // here are required by every import path.
    if (!gl().load(egl) || !egl.take(egl.create_image, "eglCreateImageKHR") || !egl.take(egl.destroy_image, "eglDestroyImageKHR") ||
        !egl.take(egl.image_renderbuffer, "glEGLImageTargetRenderbufferStorageOES")) {
        egl.destroy_context(display, context);
        egl.terminate(display);
        return error(ImportError::Kind::Gles, "no dmabuf images");
    }
    // Optional lookups: a null result is allowed, and the code using each one tests it first.
    egl.take(egl.query_formats, "eglQueryDmaBufFormatsEXT");
    egl.take(egl.query_modifiers, "eglQueryDmaBufModifiersEXT");
    egl.take(egl.create_sync, "eglCreateSyncKHR");
    egl.take(egl.destroy_sync, "eglDestroySyncKHR");
    egl.take(egl.dup_fence, "eglDupNativeFenceFDANDROID");
    egl.take(egl.image_texture, "glEGLImageTargetTexture2DOES");
    // Leaves no context current; each renderer method makes it current again before any GL call.
    egl.make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // From here the renderer owns the library handle and closes it in its destructor.
    unload.keep = true;
    return std::unique_ptr<HeadlessRenderer>(std::make_unique<EglRenderer>(egl, display, context, node, main_device));
}

// Derives the formats offered to clients from the renderer's import list, passed through
// wayland::offered_dmabuf_formats.
std::vector<wayland::DmabufFormat> offered_dmabuf_formats(const Renderer& renderer) {
    return wayland::offered_dmabuf_formats(renderer.import_formats());
}

}  // namespace velmora::compositor
