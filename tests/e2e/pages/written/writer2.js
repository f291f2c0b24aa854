// A block written in two pieces, split inside its tag.
document.write('<script type="text/javascript" fo');
document.write('r="cc" event="onclick">clicks.push("written");<\/script>');
