// The help pages' shared script: what a page asks of the editor goes out as one text message,
// the same text the editor's live link reads ("CODE ...", "MIDI ...", "RUN ...", "SET ...",
// "FOCUS", "HELP 0", "VFRM n"). A page never talks to the editor itself: it raises the event
// "quorvenda-post" on its document, and only the help view of our own pages forwards it.
function quorvendaPost(text) {
    document.dispatchEvent(new CustomEvent("quorvenda-post", { detail: String(text) }));
}

// Runs a line of cell code in the editor's engine.
function code(text) { quorvendaPost("CODE " + text); }
// Sends MIDI bytes, given as hexadecimal ("90 3C 7F").
function midi(hex) { quorvendaPost("MIDI " + hex); }
// Plays from the label (annotation) of the song.
function run(label) { quorvendaPost("RUN " + label); }
// Sets a named value of the song.
function set(name, value) { quorvendaPost("SET " + name + " " + value); }
// Hides the help panel.
function closeHelp() { quorvendaPost("HELP 0"); }

// Text fields hand the keyboard back to the editor when they lose it.
document.addEventListener("focusout", function (event) {
    var t = event.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA")) quorvendaPost("FOCUS");
});

// A playing video tells the editor its frame, so that the stored detections follow it. The frame
// rate comes from the video's data-fps (25 when absent); each frame is told once.
function followVideo(video) {
    var fps = parseFloat(video.getAttribute("data-fps")) || 25;
    var last = -1;
    function tell(seconds) {
        var frame = Math.max(0, Math.floor(seconds * fps + 0.0001));
        if (frame !== last) {
            last = frame;
            quorvendaPost("VFRM " + frame);
        }
    }
    if (video.requestVideoFrameCallback) {
        var onFrame = function (now, metadata) {
            tell(metadata.mediaTime);
            video.requestVideoFrameCallback(onFrame);
        };
        video.requestVideoFrameCallback(onFrame);
    } else {
        video.addEventListener("timeupdate", function () { tell(video.currentTime); });
    }
    video.addEventListener("seeked", function () { tell(video.currentTime); });
}

document.addEventListener("DOMContentLoaded", function () {
    var videos = document.getElementsByTagName("video");
    for (var i = 0; i < videos.length; i++) followVideo(videos[i]);
});
