var ran = [], clicks = [];
document.write('<!--[if IE]><script>ran.push("if IE");<\/script><![endif]-->');
document.writeln('<!--[if gt IE 7]><script>ran.push("gt IE 7");<\/script><![endif]-->');
document.write('<!--[if lt IE 8]><script>ran.push("lt IE 8");<\/script><![endif]-->');
