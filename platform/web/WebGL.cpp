// The fixed-function GL and GLU calls of the game, on WebGL. Every vertex is transformed here,
// with the arithmetic of Emscripten's emulation of fixed-function GL, and put into one stream of
// triangles that is drawn at the swap, before a clear, before a change of viewport and when it
// is full: one WebGL draw for up to 65,536 vertices rather than one for each glBegin/glEnd. A GL
// call that is not here is not linked, so the build fails rather than the frame.

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glut.h>
#include <emscripten/em_math.h>

#include <cmath>
#include <cstdint>
#include <cstring>

// In library_batch.js.
extern "C" {
void webBatchSetUp(int vertexBytes, int indexBytes);
void webBatchDraw(const void* vertices, int vertexBytes, const void* indices, int indexCount,
                  int compact);
void webBatchClear(GLbitfield mask);
void webBatchClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void webBatchViewport(GLint x, GLint y, GLsizei w, GLsizei h);
GLenum webBatchError();
}

namespace {

// A vertex as WebGL draws it: clip coordinates and a colour.
struct Vertex {
    float x, y, z, w;
    float r, g, b;
};

// The same, where z is 0, w is 1 and the colour's parts are 0 or 1, as every vertex of the game:
// WebGL fills in z and w, and the bytes 0 and 255 are exactly 0 and 1, in less than half the
// bytes to send. A stream of such vertices only is sent so, packed in place.
struct CompactVertex {
    float x, y;
    std::uint8_t r, g, b, a;
};
static_assert(sizeof(CompactVertex) <= sizeof(Vertex), "packing in place goes forward");

bool compactable(const Vertex& v) {
    return v.z == 0 && v.w == 1 && (v.r == 0 || v.r == 1) && (v.g == 0 || v.g == 1) &&
           (v.b == 0 || v.b == 1);
}

// 16-bit indices reach 65,536 vertices; a triangle takes at most three indices per vertex (a fan
// or a strip). The stream is of fixed size: drawing never allocates. The tests build the layer
// with a short stream too, so that their scenes go on from stream to stream inside primitives.
#ifndef TOLVANE_WEB_STREAM_VERTICES
#define TOLVANE_WEB_STREAM_VERTICES 65536
#endif
constexpr int kMaxVertices = TOLVANE_WEB_STREAM_VERTICES;
static_assert(kMaxVertices >= 4 && kMaxVertices <= 65536, "a stream holds 4 to 65,536 vertices");
constexpr int kMaxIndices = 3 * kMaxVertices;
Vertex vertices[kMaxVertices];
std::uint16_t indices[kMaxIndices];
int nVertices = 0;
int nIndices = 0;
bool compact = true;  // every vertex of the stream compactable

// WebGL's side is set up at the layer's first call that reaches it, with buffers as large as the
// stream's arrays, so that a stream of full vertices fits, and each draw only fills them.
bool setUp = false;

void setUpWebGL() {
    if (!setUp) {
        webBatchSetUp(static_cast<int>(sizeof vertices), static_cast<int>(sizeof indices));
        setUp = true;
    }
}

// Matrices in GL's column order, in single precision as the emulation keeps them.
struct Matrix {
    float m[16];
};

constexpr Matrix kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// The stacks as deep as Mesa's, so that a push fails where it fails on the desktop.
struct Stack {
    Matrix* items;
    int capacity;
    int depth;  // items in use, the top one current
    Matrix& top() const { return items[depth - 1]; }
};

// A stack as deep as its array, whose first matrix is in use.
template <int N>
Stack stackOf(Matrix (&items)[N]) {
    return {items, N, 1};
}

Matrix modelviewItems[32] = {kIdentity};
Matrix projectionItems[32] = {kIdentity};
Matrix textureItems[10] = {kIdentity};
Stack modelview = stackOf(modelviewItems);
Stack projection = stackOf(projectionItems);
Stack texture = stackOf(textureItems);
Stack* current = &modelview;

float colour[3] = {1, 1, 1};

// The primitive between glBegin and glEnd: its mode, where its first vertex lies in the stream,
// how many of its vertices are in the stream, and how many it has had in all.
bool inside = false;
GLenum mode = GL_TRIANGLES;
int primitiveFirst = 0;
int primitiveCount = 0;
int primitiveTotal = 0;

// GL keeps the first error until glGetError reads it, as Mesa does.
GLenum pendingError = GL_NO_ERROR;

void raise(GLenum error) {
    if (pendingError == GL_NO_ERROR) {
        pendingError = error;
    }
}

// Outside glBegin/glEnd, or an invalid operation that changes nothing.
bool outside() {
    if (inside) {
        raise(GL_INVALID_OPERATION);
        return false;
    }
    return true;
}

void flush() {
    if (nIndices > 0) {
        setUpWebGL();
    }
    if (nIndices > 0 && compact) {
        auto* bytes = reinterpret_cast<unsigned char*>(vertices);
        for (int i = 0; i < nVertices; ++i) {
            const Vertex v = vertices[i];
            const CompactVertex c = {v.x,
                                     v.y,
                                     static_cast<std::uint8_t>(v.r * 255),
                                     static_cast<std::uint8_t>(v.g * 255),
                                     static_cast<std::uint8_t>(v.b * 255),
                                     255};
            std::memcpy(bytes + i * sizeof c, &c, sizeof c);
        }
        webBatchDraw(vertices, nVertices * static_cast<int>(sizeof(CompactVertex)), indices,
                     nIndices, 1);
    } else if (nIndices > 0) {
        webBatchDraw(vertices, nVertices * static_cast<int>(sizeof(Vertex)), indices, nIndices, 0);
    }
    nVertices = 0;
    nIndices = 0;
    compact = true;
}

// The vertices of the open primitive that its next vertices still build on.
int carriedVertices() {
    switch (mode) {
        case GL_TRIANGLES:
            return primitiveCount % 3;
        case GL_QUADS:
            return primitiveCount % 4;
        case GL_TRIANGLE_STRIP:
            return primitiveCount < 2 ? primitiveCount : 2;
        case GL_QUAD_STRIP:
            return primitiveCount < 2 ? primitiveCount : 2 + primitiveCount % 2;
        default:  // a fan or a polygon: the first and the last
            return primitiveCount < 2 ? primitiveCount : 2;
    }
}

// Draws the stream; an open primitive goes on at the start of the next one.
void drawStream() {
    if (!inside) {
        flush();
        return;
    }
    int keep = carriedVertices();
    Vertex kept[3];
    bool fan = mode == GL_TRIANGLE_FAN || mode == GL_POLYGON;
    if (fan && keep == 2) {
        kept[0] = vertices[primitiveFirst];
        kept[1] = vertices[nVertices - 1];
    } else {
        std::memcpy(kept, vertices + nVertices - keep, keep * sizeof(Vertex));
    }
    flush();
    std::memcpy(vertices, kept, keep * sizeof(Vertex));
    for (int i = 0; i < keep; ++i) {
        compact = compact && compactable(kept[i]);
    }
    nVertices = keep;
    primitiveFirst = 0;
    primitiveCount = keep;
}

void triangle(int a, int b, int c) {
    indices[nIndices] = static_cast<std::uint16_t>(a);
    indices[nIndices + 1] = static_cast<std::uint16_t>(b);
    indices[nIndices + 2] = static_cast<std::uint16_t>(c);
    nIndices += 3;
}

// Column-major matrix times (x, y, z, w), summed in the order of the emulation's shader.
void transform(const Matrix& a, const float in[4], float out[4]) {
    const float* m = a.m;
    for (int i = 0; i < 4; ++i) {
        out[i] = m[i] * in[0] + m[4 + i] * in[1] + m[8 + i] * in[2] + m[12 + i] * in[3];
    }
}

void vertex(float x, float y, float z) {
    if (!inside) {
        return;  // no primitive to belong to; GL leaves this undefined
    }
    if (nVertices == kMaxVertices) {
        drawStream();
    }
    const float object[4] = {x, y, z, 1};
    float eye[4];
    float clip[4];
    transform(modelview.top(), object, eye);
    transform(projection.top(), eye, clip);
    vertices[nVertices] = {clip[0], clip[1], clip[2], clip[3], colour[0], colour[1], colour[2]};
    compact = compact && compactable(vertices[nVertices]);
    int n = ++nVertices;
    ++primitiveCount;
    ++primitiveTotal;
    // The triangles that this vertex completes, as GL forms them from the primitive.
    switch (mode) {
        case GL_TRIANGLES:
            if (primitiveCount % 3 == 0) {
                triangle(n - 3, n - 2, n - 1);
            }
            break;
        case GL_QUADS:
            if (primitiveCount % 4 == 0) {
                triangle(n - 4, n - 3, n - 2);
                triangle(n - 4, n - 2, n - 1);
            }
            break;
        case GL_TRIANGLE_STRIP:
            if (primitiveCount >= 3) {
                if (primitiveTotal % 2 == 1) {
                    triangle(n - 3, n - 2, n - 1);
                } else {
                    triangle(n - 2, n - 3, n - 1);
                }
            }
            break;
        case GL_QUAD_STRIP:
            if (primitiveCount >= 4 && primitiveCount % 2 == 0) {
                triangle(n - 4, n - 3, n - 1);
                triangle(n - 4, n - 1, n - 2);
            }
            break;
        default:  // GL_TRIANGLE_FAN, GL_POLYGON
            if (primitiveCount >= 3) {
                triangle(primitiveFirst, n - 2, n - 1);
            }
            break;
    }
}

// The matrix operations of the emulation (gl-matrix): each element computed in double precision
// from the single-precision ones and stored in single precision again.
void multiply(Matrix& a, const Matrix& b) {
    Matrix r;
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            r.m[4 * col + row] =
                static_cast<float>(static_cast<double>(b.m[4 * col]) * a.m[row] +
                                   static_cast<double>(b.m[4 * col + 1]) * a.m[4 + row] +
                                   static_cast<double>(b.m[4 * col + 2]) * a.m[8 + row] +
                                   static_cast<double>(b.m[4 * col + 3]) * a.m[12 + row]);
        }
    }
    a = r;
}

}  // namespace

extern "C" {

void glBegin(GLenum primitive) {
    if (!outside()) {
        return;
    }
    switch (primitive) {
        case GL_TRIANGLES:
        case GL_TRIANGLE_STRIP:
        case GL_TRIANGLE_FAN:
        case GL_QUADS:
        case GL_QUAD_STRIP:
        case GL_POLYGON:
            break;
        default:  // points and lines are not drawn by this layer, and the rest are no primitives
            raise(GL_INVALID_ENUM);
            return;
    }
    inside = true;
    mode = primitive;
    primitiveFirst = nVertices;
    primitiveCount = 0;
    primitiveTotal = 0;
}

// The vertices of an unfinished last triangle or quad stay in the stream, drawn by no index.
void glEnd() {
    if (!inside) {
        raise(GL_INVALID_OPERATION);
        return;
    }
    inside = false;
}

void glVertex2f(GLfloat x, GLfloat y) { vertex(x, y, 0); }

void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { vertex(x, y, z); }

// GL clamps the colour to [0, 1] on its way to the pixels; the layer keeps it clamped.
void glColor3f(GLfloat r, GLfloat g, GLfloat b) {
    const GLfloat in[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        colour[i] = in[i] >= 1 ? 1.0f : in[i] > 0 ? in[i] : 0.0f;  // NaN too goes to 0
    }
}

// GL's rectangle: a polygon of the four corners.
void glRectf(GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2) {
    if (!outside()) {
        return;
    }
    glBegin(GL_POLYGON);
    vertex(x1, y1, 0);
    vertex(x2, y1, 0);
    vertex(x2, y2, 0);
    vertex(x1, y2, 0);
    glEnd();
}

void glMatrixMode(GLenum which) {
    if (!outside()) {
        return;
    }
    switch (which) {
        case GL_MODELVIEW:
            current = &modelview;
            break;
        case GL_PROJECTION:
            current = &projection;
            break;
        case GL_TEXTURE:
            current = &texture;
            break;
        default:
            raise(GL_INVALID_ENUM);
            break;
    }
}

void glLoadIdentity() {
    if (outside()) {
        current->top() = kIdentity;
    }
}

void glPushMatrix() {
    if (!outside()) {
        return;
    }
    if (current->depth == current->capacity) {
        raise(GL_STACK_OVERFLOW);
        return;
    }
    current->items[current->depth] = current->top();
    ++current->depth;
}

void glPopMatrix() {
    if (!outside()) {
        return;
    }
    if (current->depth == 1) {
        raise(GL_STACK_UNDERFLOW);
        return;
    }
    --current->depth;
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    if (!outside()) {
        return;
    }
    float* m = current->top().m;
    for (int i = 0; i < 4; ++i) {
        m[12 + i] =
            static_cast<float>(static_cast<double>(m[i]) * x + static_cast<double>(m[4 + i]) * y +
                               static_cast<double>(m[8 + i]) * z + m[12 + i]);
    }
}

void glScalef(GLfloat x, GLfloat y, GLfloat z) {
    if (!outside()) {
        return;
    }
    float* m = current->top().m;
    for (int i = 0; i < 4; ++i) {
        m[i] = static_cast<float>(static_cast<double>(m[i]) * x);
        m[4 + i] = static_cast<float>(static_cast<double>(m[4 + i]) * y);
        m[8 + i] = static_cast<float>(static_cast<double>(m[8 + i]) * z);
    }
}

void glRotatef(GLfloat angle, GLfloat ax, GLfloat ay, GLfloat az) {
    if (!outside()) {
        return;
    }
    double x = ax;
    double y = ay;
    double z = az;
    double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0) {
        return;  // no axis, no turn
    }
    if (length != 1) {
        length = 1 / length;
        x *= length;
        y *= length;
        z *= length;
    }
    // The browser's own sine and cosine, as the emulation takes them.
    double radians = angle * 3.141592653589793 / 180;
    double s = emscripten_math_sin(radians);
    double c = emscripten_math_cos(radians);
    double t = 1 - c;
    const double b[3][3] = {{x * x * t + c, y * x * t + z * s, z * x * t - y * s},
                            {x * y * t - z * s, y * y * t + c, z * y * t + x * s},
                            {x * z * t + y * s, y * z * t - x * s, z * z * t + c}};
    float* m = current->top().m;
    float a[12];
    std::memcpy(a, m, sizeof a);
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 4; ++row) {
            m[4 * col + row] = static_cast<float>(static_cast<double>(a[row]) * b[col][0] +
                                                  static_cast<double>(a[4 + row]) * b[col][1] +
                                                  static_cast<double>(a[8 + row]) * b[col][2]);
        }
    }
}

void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    if (!outside()) {
        return;
    }
    if (w < 0 || h < 0) {
        raise(GL_INVALID_VALUE);
        return;
    }
    flush();  // what is drawn so far belongs to the old viewport
    setUpWebGL();
    webBatchViewport(x, y, w, h);
}

void glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    if (outside()) {
        setUpWebGL();
        webBatchClearColor(r, g, b, a);
    }
}

void glClear(GLbitfield mask) {
    if (!outside()) {
        return;
    }
    const GLbitfield buffers = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    if ((mask & ~(buffers | GL_ACCUM_BUFFER_BIT)) != 0) {
        raise(GL_INVALID_VALUE);
        return;
    }
    flush();  // what is drawn so far is drawn before the clear
    setUpWebGL();
    webBatchClear(mask & buffers);  // the canvas has no accumulation buffer to clear
}

// The layer's own errors first, then those of WebGL (out of memory, a lost context).
GLenum glGetError() {
    if (inside) {
        raise(GL_INVALID_OPERATION);
        return GL_NO_ERROR;
    }
    if (pendingError != GL_NO_ERROR) {
        GLenum error = pendingError;
        pendingError = GL_NO_ERROR;
        return error;
    }
    setUpWebGL();
    return webBatchError();
}

void gluOrtho2D(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top) {
    if (!outside()) {
        return;
    }
    // glOrtho with near -1 and far 1, its matrix rounded to single precision first.
    double rl = right - left;
    double tb = top - bottom;
    Matrix ortho = kIdentity;
    ortho.m[0] = static_cast<float>(2 / rl);
    ortho.m[5] = static_cast<float>(2 / tb);
    ortho.m[10] = -1.0f;
    ortho.m[12] = static_cast<float>(-(left + right) / rl);
    ortho.m[13] = static_cast<float>(-(top + bottom) / tb);
    ortho.m[14] = -0.0f;  // -(far + near) / (far - near)
    multiply(current->top(), ortho);
}

// Emscripten's GLUT presents the canvas when the frame's callback returns; the stream is drawn
// before that.
void glutSwapBuffers() { drawStream(); }

}  // extern "C"
