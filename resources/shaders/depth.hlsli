#version 330 core
// The shadow pass of a 3-D scene: the distance from the light (the camera of this pass) as two
// moments in a two-channel map. One text for both stages, chosen by the #define the program
// compiler puts after the version line. std140 blocks laid out as the renderer writes them.

layout(std140) uniform MatrixBuffer {
    mat4 worldMatrix;
    mat4 unusedView;
    mat4 unusedProjection;
};

layout(std140) uniform CameraBuffer {
    mat4 view;
    mat4 projection;
    vec4 position;
    vec4 target;
    vec4 direction;
    vec4 rotation;
    vec2 plane;
    float FOV;
    float alpha;
} camera;

struct LightType {
    mat4 view;
    mat4 projection;
    vec4 position;
    vec4 target;
    vec4 direction;
    vec4 rotation;
    vec2 plane;
    float FOV;
    float alpha;
    vec4 colour;
    vec2 linearNearFar;
    vec2 distanceFalloff;
    vec2 angleFalloff;
};

// The first light's record: the lights share their depth range.
layout(std140) uniform LightBuffer {
    LightType light;
};

#ifdef VERTEX_SHADER

in vec4 inPosition;
centroid out vec3 depthPosition;

void main() {
    vec4 p = vec4(inPosition.xyz, 1.0);
    vec4 clip = p * camera.projection;
    gl_Position = vec4(clip.xy, 2.0 * clip.z - clip.w, clip.w);
    depthPosition = (p * camera.view).xyz;
}

#endif

#ifdef PIXEL_SHADER

centroid in vec3 depthPosition;
layout(location = 0) out vec2 moments;

void main() {
    vec2 range = light.linearNearFar;
    float m1 = clamp((length(depthPosition) - range.x) / (range.y - range.x), 0.0, 1.0);
    float dx = dFdx(m1);
    float dy = dFdy(m1);
    moments = vec2(m1, m1 * m1 + 0.5 * (dx * dx + dy * dy));
}

#endif
