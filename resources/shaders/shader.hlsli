#version 330 core
// The main pass of a 3-D scene: three spot lights with variance shadow maps, lit surfaces and
// shadow-only surfaces (vertex colour alpha 0). One text for both stages: the program compiler
// puts "#define VERTEX_SHADER" or "#define PIXEL_SHADER" after the version line.
// The uniform blocks are std140, laid out byte for byte as the renderer writes them; matrices
// arrive transposed, so a row vector multiplies them on the left.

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

layout(std140) uniform LightBuffer {
    LightType light[3];
};

layout(std140) uniform MaterialBuffer {
    vec4 ambientColour;
    vec4 specularColour;
    float specularPower;
};

#ifdef VERTEX_SHADER

in vec4 inPosition;
in vec4 inColour;
in vec4 inNormal;

out vec3 worldPosition;
out vec3 surfaceNormal;
out vec4 lightPosition[3];
out vec4 vertexColour;

void main() {
    vec4 p = vec4(inPosition.xyz, 1.0);
    vec4 clip = p * camera.projection;
    // Depth arrives in 0..w; GL clips and maps -w..w.
    gl_Position = vec4(clip.xy, 2.0 * clip.z - clip.w, clip.w);
    worldPosition = (p * worldMatrix).xyz;
    surfaceNormal = normalize(inNormal.xyz);
    for (int i = 0; i < 3; ++i) lightPosition[i] = p * light[i].projection;
    vertexColour = inColour;
}

#endif

#ifdef PIXEL_SHADER

uniform sampler2DArray shadowTexture;

in vec3 worldPosition;
in vec3 surfaceNormal;
in vec4 lightPosition[3];
in vec4 vertexColour;

layout(location = 0) out vec4 fragColour;

// 0 below the range, 1 above it, linear between.
float rangeStep(vec2 range, float v) {
    return clamp((v - range.x) / (range.y - range.x), 0.0, 1.0);
}

void main() {
    vec4 c = vec4(0.0);
    for (int l = 0; l < 3; ++l) {
        vec4 lp = lightPosition[l];
        // GL's texture rows run from the bottom, as the shadow map was drawn.
        vec3 t = vec3(lp.x / lp.w * 0.5 + 0.5, lp.y / lp.w * 0.5 + 0.5, lp.z / lp.w);

        vec3 toLight = light[l].position.xyz - worldPosition;
        float d = length(toLight);
        toLight = normalize(toLight);
        float distanceAttenuation = 1.0;
        if (light[l].distanceFalloff.y != 0.0) distanceAttenuation = 1.0 - rangeStep(light[l].distanceFalloff, d);
        float angleAttenuation = 1.0;
        if (light[l].angleFalloff.y != 0.0) {
            float a = dot(toLight, light[l].direction.xyz);
            vec2 range = vec2(cos(0.5 * light[l].FOV * light[l].angleFalloff.x),
                              cos(0.5 * light[l].FOV * light[l].angleFalloff.y));
            angleAttenuation = 1.0 - rangeStep(range, a);
        }
        vec3 illumination = light[l].colour.rgb * clamp(distanceAttenuation * angleAttenuation, 0.0, 1.0);
        float scaled = rangeStep(light[l].linearNearFar, d);

        float p = 1.0;  // lit fraction; outside the map the light gives neither light nor shadow
        if (any(lessThan(t, vec3(0.0))) || any(greaterThan(t, vec3(1.0)))) {
            illumination = vec3(0.0);
        } else {
            // Nine taps around the point (offsets must be constants here).
            vec3 at = vec3(t.xy, float(l));
            vec2 moments = textureOffset(shadowTexture, at, ivec2(-1, -1)).rg +
                           textureOffset(shadowTexture, at, ivec2(0, -1)).rg +
                           textureOffset(shadowTexture, at, ivec2(1, -1)).rg +
                           textureOffset(shadowTexture, at, ivec2(-1, 0)).rg +
                           textureOffset(shadowTexture, at, ivec2(0, 0)).rg +
                           textureOffset(shadowTexture, at, ivec2(1, 0)).rg +
                           textureOffset(shadowTexture, at, ivec2(-1, 1)).rg +
                           textureOffset(shadowTexture, at, ivec2(0, 1)).rg +
                           textureOffset(shadowTexture, at, ivec2(1, 1)).rg;
            moments /= 9.0;
            float m1 = moments.x;
            float p0 = scaled <= m1 ? 1.0 : 0.0;
            float variance = max(moments.y - m1 * m1, 0.000005);
            float e = scaled - m1;
            p = max(p0, variance / (variance + e * e));
            // Light-bleeding reduction.
            p = clamp((p - 0.5) / (1.0 - 0.5), 0.0, 1.0);
            illumination *= p;
        }

        if (vertexColour.a != 0.0) {
            vec3 v = camera.position.xyz - worldPosition;
            float diffuse = clamp(dot(surfaceNormal, toLight), 0.0, 1.0);
            vec3 halfway = normalize(toLight + v);
            float specular = 0.0;
            if (specularPower != 0.0) specular = clamp(pow(max(0.0, dot(surfaceNormal, halfway)), specularPower), 0.0, 1.0);
            vec3 surface = illumination * (diffuse + clamp(specularColour.rgb * specular, 0.0, 1.0));
            c = c + vec4(vertexColour.rgb * (c.rgb + surface), vertexColour.a);
        } else {
            // A quarter of the shadow amount per light.
            c = c + vec4(vertexColour.rgb, (1.0 - p) * 0.5 * (vertexColour.a * 0.5 + 0.5));
        }
    }
    if (vertexColour.a != 0.0)
        fragColour = vec4(clamp(ambientColour.rgb + c.rgb, 0.0, 1.0), vertexColour.a * camera.alpha);
    else
        fragColour = vec4(clamp(c.rgb, 0.0, 1.0), c.a * camera.alpha);
}

#endif
